// One sequential read of a file for the scan: its head kept as the content the
// detectors see, every wanted digest fed from the same buffers, the rest of the file
// streamed through the digests. Nothing is read twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/content_source.h"
#include "platform/file_attributes.h"
#include "platform/file_io.h"
#include "platform/mapped_file.h"
#include "platform/object_pool.h"
#include "platform/pe_image.h"

namespace quillvarden {

struct DigestRequest {
    bool md5 = false;
    bool sha1 = false;
    // The SHA-256 the security catalogs index the file by (for PE images their image
    // hash, which leaves out the checksum and the security directory entry).
    bool catalogSha256 = false;
    // The same in SHA-1, which the system's older catalogs index by.
    bool catalogSha1 = false;
};

// How the read went.
enum class ReadResult {
    Read,        // content to analyse
    Empty,       // a file with nothing in it
    NotAFile,    // a directory, a pipe, a device: no content to read
    Unreadable,  // missing, denied, locked, or a read failed
};

struct FilePass {
    ReadResult result = ReadResult::Unreadable;
    std::uint64_t size = 0;  // when opened
    std::optional<platform::FileIdentity> identity;
    std::string sha256;  // lower-case hex; empty when not wanted or failed
    std::string md5;
    std::string sha1;
    std::vector<unsigned char> catalogSha256;  // raw; empty when not wanted
    std::vector<unsigned char> catalogSha1;
    // What the head tells of a signature: none can be embedded (see SigningHints).
    bool noEmbeddedSignature = false;
    bool noCertificateTable = false;
    std::uint64_t bytesRead = 0;
    // What the detectors analyse: the whole file up to kMaxAnalysedBytes, in the
    // buffers' content (a small file), in the mapping (a large one), or a member's bytes.
    const std::uint8_t* content = nullptr;
    std::size_t contentSize = 0;
    platform::MappedFile mapping;
    // A file larger than its content stays open, for a walk of what it contains.
    std::unique_ptr<platform::FileReader> file;
    // The content's PE headers, read once for every detector (empty of facts when it
    // is no image).
    std::optional<platform::PeImage> image;

    bool holdsWholeFile() const { return contentSize == size; }
};

// The buffers a scan reuses from file to file.
struct ScanBuffers {
    std::vector<std::uint8_t> content;  // a small file whole, at most kMaxContentBytes
    std::vector<std::uint8_t> chunk;    // the rest of a large one streams through here
};

// Reads path once into pass: its content (see FilePass), its size and wanted digests.
// False, with no content, when there is nothing to analyse (pass.result says why). A
// read that fails after the content keeps the content but no digest (they would be of
// part of the file), and the file counts as unreadable; so does a file cut short while
// it was mapped.
bool readFileOnce(const std::string& path, const DigestRequest& want, ScanBuffers& buffers, FilePass& pass);

// The same for a container's member, already read with its digests taken. Catalog
// hashes are not taken (no signature is checked for such bytes).
bool passOfMember(const MemberBytes& member, FilePass& pass);

// Buffers for one file's scan, returned for the next scan when the lease ends: as
// many sets are kept as there are hardware threads.
platform::ObjectPool<ScanBuffers>::Lease leaseScanBuffers();

}  // namespace quillvarden
