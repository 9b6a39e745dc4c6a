#include "engine/file_pass.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <thread>

#include "engine/file_filters.h"
#include "records/program_kinds.h"
#include "platform/hex_text.h"
#include "engine/content_source.h"
#include "platform/file_digest.h"
#include "platform/file_io.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

// Large reads: fewer calls, and the system reads ahead anyway.
constexpr std::size_t kChunkBytes = 1024 * 1024;

// Extensions only PE images wear: such a file that is not a PE image has no place
// for an embedded signature (scripts and installers keep theirs inside and are not
// among them).
bool hasPeOnlyExtension(std::string_view fileName) {
    const ProgramKind* kind = programKindOf(extensionOf(fileName));
    return kind != nullptr && kind->peOnly;
}

// Cabinet files are hashed for the catalogs in a form of their own; only the check
// itself knows it.
bool isCabinet(const std::uint8_t* head, std::size_t size) {
    return size >= 4 && head[0] == 'M' && head[1] == 'S' && head[2] == 'C' && head[3] == 'F';
}

// Feeds the head to a digest leaving out the checksum and the security directory
// entry, as the catalogs hash a PE image (both lie within the head).
void feedImageHead(platform::DigestStream& digest, const std::uint8_t* head, std::size_t size,
                   const platform::PeSignatureLayout& layout) {
    std::uint64_t at = 0;
    const auto skip = [&](std::uint64_t from, std::uint64_t length) {
        digest.update(head + at, static_cast<std::size_t>(from - at));
        at = from + length;
    };
    skip(layout.checksumOffset, 4);
    if (layout.directoryOffset != 0) skip(layout.directoryOffset, 8);
    digest.update(head + at, static_cast<std::size_t>(size - at));
}

std::string hexOf(platform::DigestStream& digest) {
    const std::vector<unsigned char> raw = digest.finish();
    return raw.empty() ? std::string() : toLowerHex(raw);
}

}  // namespace

platform::ObjectPool<ScanBuffers>::Lease leaseScanBuffers() {
    // Never destroyed: a scan still running while the process exits may return its lease.
    static auto* const pool =
        new platform::ObjectPool<ScanBuffers>(std::max(2u, std::thread::hardware_concurrency()));
    return pool->acquire();
}

bool readFileOnce(const std::string& path, const DigestRequest& want, ScanBuffers& buffers, FilePass& pass) {
    pass = FilePass{};
    std::vector<std::uint8_t>& buffer = buffers.content;
    buffer.clear();
    auto reader = std::make_unique<platform::FileReader>();
    if (!reader->open(path)) {
        pass.result = reader->refusedNonRegular() ? ReadResult::NotAFile : ReadResult::Unreadable;
        return false;
    }
    pass.identity = reader->identity();
    pass.size = pass.identity ? pass.identity->size : reader->size().value_or(0);
    if (pass.size == 0) {
        pass.result = ReadResult::Empty;
        return false;
    }

    // A small file is read whole onto the heap; a larger one is mapped up to what is
    // analysed (or, where the system will not map it, its head is read as before).
    const std::uint64_t analysed = std::min<std::uint64_t>(pass.size, kMaxAnalysedBytes);
    if (pass.size > kMaxContentBytes && pass.mapping.map(*reader, analysed)) {
        pass.content = pass.mapping.data();
        pass.contentSize = pass.mapping.size();
    } else {
        const auto headSize = static_cast<std::size_t>(std::min<std::uint64_t>(pass.size, kMaxContentBytes));
        buffer.resize(headSize);
        buffer.resize(reader->readFully(buffer.data(), headSize));
        if (buffer.empty()) {
            // Shrunk to nothing since it was opened, or not readable at all.
            pass.result = reader->readFailed() ? ReadResult::Unreadable : ReadResult::Empty;
            return false;
        }
        pass.content = buffer.data();
        pass.contentSize = buffer.size();
    }
    pass.result = ReadResult::Read;
    pass.bytesRead = pass.contentSize;
    pass.image.emplace(pass.content, pass.contentSize);

    platform::DigestStream sha256(platform::DigestAlgorithm::Sha256);
    std::optional<platform::DigestStream> md5, sha1, image, imageSha1;
    if (want.md5) md5.emplace(platform::DigestAlgorithm::Md5);
    if (want.sha1 || want.catalogSha1) sha1.emplace(platform::DigestAlgorithm::Sha1);

    const std::optional<platform::PeSignatureProbe> pe = pass.image->signatureLayout(pass.size);
    pass.noCertificateTable = !pe || !pe->layout.hasCertificateTable();
    pass.noEmbeddedSignature =
        pe ? !pe->layout.hasCertificateTable() : hasPeOnlyExtension(platform::fileNameOf(path));
    // A signed image is checked by its embedded signature first; the check hashes it
    // itself in the rare case it then asks the catalogs.
    const bool imageHash = pe && !pe->layout.hasCertificateTable();
    const bool flatCatalogHash = !pe && !isCabinet(pass.content, pass.contentSize);
    if (want.catalogSha256 && imageHash) {
        image.emplace(platform::DigestAlgorithm::Sha256);
        feedImageHead(*image, pass.content, pass.contentSize, pe->layout);
    }
    if (want.catalogSha1 && imageHash) {
        imageSha1.emplace(platform::DigestAlgorithm::Sha1);
        feedImageHead(*imageSha1, pass.content, pass.contentSize, pe->layout);
    }

    const auto feed = [&](const std::uint8_t* data, std::size_t size, bool includingImage) {
        sha256.update(data, size);
        if (md5) md5->update(data, size);
        if (sha1) sha1->update(data, size);
        if (image && includingImage) image->update(data, size);
        if (imageSha1 && includingImage) imageSha1->update(data, size);
    };
    feed(pass.content, pass.contentSize, false);

    // A file no larger than its content is done; a larger one streams on to its end
    // (also past the size it had when opened, as a plain digest of it would).
    const bool more = pass.mapping.isMapped() || pass.contentSize == kMaxContentBytes;
    const bool seekFailed = pass.mapping.isMapped() && !reader->seek(pass.contentSize);
    if (more && !seekFailed) {
        buffers.chunk.resize(kChunkBytes);
        for (;;) {
            const std::size_t got = reader->read(buffers.chunk.data(), buffers.chunk.size());
            if (got == 0) break;
            pass.bytesRead += got;
            feed(buffers.chunk.data(), got, true);
        }
    }
    if (seekFailed || reader->readFailed() || pass.mapping.cutShort()) {
        // Digests of part of the file would look the wrong file up; the content that
        // was read is still analysed.
        pass.result = ReadResult::Unreadable;
        return true;
    }

    const std::vector<unsigned char> sha256Raw = sha256.finish();
    if (!sha256Raw.empty()) pass.sha256 = toLowerHex(sha256Raw);
    if (md5) pass.md5 = hexOf(*md5);
    const std::vector<unsigned char> sha1Raw = sha1 ? sha1->finish() : std::vector<unsigned char>();
    if (want.sha1 && !sha1Raw.empty()) pass.sha1 = toLowerHex(sha1Raw);
    if (image) pass.catalogSha256 = image->finish();
    if (imageSha1) pass.catalogSha1 = imageSha1->finish();
    if (want.catalogSha256 && flatCatalogHash) pass.catalogSha256 = sha256Raw;
    if (want.catalogSha1 && flatCatalogHash) pass.catalogSha1 = sha1Raw;
    if (!pass.holdsWholeFile()) pass.file = std::move(reader);
    return true;
}

bool passOfMember(const MemberBytes& member, FilePass& pass) {
    pass = FilePass{};
    pass.size = member.fullSize;
    if (member.fullSize == 0) {
        pass.result = ReadResult::Empty;
        return false;
    }
    // A member read with no room left to hold it still has its digests to look up.
    pass.result = ReadResult::Read;
    pass.bytesRead = member.size;
    pass.content = member.data;
    pass.contentSize = member.size;
    pass.image.emplace(pass.content, pass.contentSize);
    pass.sha256 = member.sha256;
    pass.md5 = member.md5;
    pass.sha1 = member.sha1;
    return true;
}

}  // namespace quillvarden

namespace quillvarden {

std::vector<std::uint8_t> readFileHead(const std::string& path) {
    platform::FileReader reader;
    if (!reader.open(path)) return {};
    const std::uint64_t size = reader.size().value_or(0);
    if (size == 0) return {};
    std::vector<std::uint8_t> content(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxContentBytes)));
    content.resize(reader.readFully(content.data(), content.size()));
    return content;
}

}  // namespace quillvarden
