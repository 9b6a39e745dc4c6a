/*
 * Wraps one libarchive read handle. The constructor enables a fixed set of decompressors and
 * formats; a container is then opened from memory, or from a file through FileSource's callbacks,
 * and walked with next(), while read() and skip() act on the member the last header named. The
 * first header decides whether the content is a real archive, a bare compressed stream or no
 * container at all. Failures are reported through return values, and error() gives libarchive's
 * text.
 */
#include "engine/archive/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include <vector>

#include "platform/file_io.h"

namespace quillvarden {

// An open file handed to libarchive: reads in large blocks, and seeks, which zip's
// central directory, 7z's header and ISO's directories need.
struct ArchiveReader::FileSource {
    // The file is not owned. block is reused by every read, so the pointer handed to libarchive
    // stays valid only until the next read.
    platform::FileReader* file = nullptr;
    std::uint64_t size = 0;
    // The offset is tracked here, since seek's SEEK_CUR and skip's bounds both need it.
    std::uint64_t position = 0;
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(256 * 1024);

    static la_ssize_t read(::archive*, void* self, const void** buffer) {
        auto* source = static_cast<FileSource*>(self);
        const std::size_t got = source->file->read(source->block.data(), source->block.size());
        // Zero bytes without a read failure means end of file; zero with a failure becomes -1.
        if (got == 0 && source->file->readFailed()) return -1;
        source->position += got;
        *buffer = source->block.data();
        return static_cast<la_ssize_t>(got);
    }
    static la_int64_t seek(::archive*, void* self, la_int64_t offset, int whence) {
        auto* source = static_cast<FileSource*>(self);
        la_int64_t base = 0;
        switch (whence) {
            case SEEK_SET: base = 0; break;
            case SEEK_CUR: base = static_cast<la_int64_t>(source->position); break;
            // SEEK_END uses the size given to openFile: with size 1000 and offset -22 the target
            // is 978.
            case SEEK_END: base = static_cast<la_int64_t>(source->size); break;
            default: return ARCHIVE_FATAL;
        }
        const la_int64_t to = base + offset;
        if (to < 0 || !source->file->seek(static_cast<std::uint64_t>(to))) return ARCHIVE_FATAL;
        source->position = static_cast<std::uint64_t>(to);
        return to;
    }
    static la_int64_t skip(::archive* a, void* self, la_int64_t request) {
        auto* source = static_cast<FileSource*>(self);
        // The skip is clamped to what is left: at size 100 and position 90, a request of 50 skips
        // 10; a failed seek reports 0 skipped.
        const std::uint64_t left = source->size > source->position ? source->size - source->position : 0;
        const auto by = static_cast<la_int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left));
        return seek(a, self, by, SEEK_CUR) < 0 ? 0 : by;
    }
};

ArchiveReader::ArchiveReader() {
    archive_ = archive_read_new();
    // When the handle cannot be created, archive_ stays null and both open methods return false.
    if (archive_ == nullptr) return;
    // Decompressors built into the library only: the ones that would start another
    // program (lrzip, lzop, grzip) are left out.
    archive_read_support_filter_gzip(archive_);
    archive_read_support_filter_bzip2(archive_);
    archive_read_support_filter_xz(archive_);
    archive_read_support_filter_lzma(archive_);
    archive_read_support_filter_lzip(archive_);
    archive_read_support_filter_zstd(archive_);
    archive_read_support_filter_lz4(archive_);
    archive_read_support_filter_compress(archive_);
    archive_read_support_filter_rpm(archive_);
    archive_read_support_filter_uu(archive_);
    // Every archive format but mtree, whose entries name files on this machine to read.
    archive_read_support_format_7zip(archive_);
    archive_read_support_format_ar(archive_);
    archive_read_support_format_cab(archive_);
    archive_read_support_format_cpio(archive_);
    archive_read_support_format_iso9660(archive_);
    archive_read_support_format_lha(archive_);
    archive_read_support_format_rar(archive_);
    archive_read_support_format_rar5(archive_);
    archive_read_support_format_tar(archive_);
    archive_read_support_format_xar(archive_);
    archive_read_support_format_zip(archive_);
    // A compressed stream that holds no archive is one member.
    archive_read_support_format_raw(archive_);
}

ArchiveReader::~ArchiveReader() {
    if (archive_ != nullptr) archive_read_free(archive_);
    // file_ is deleted after the handle is freed, because the handle still points to it until
    // then.
    delete file_;
}

// A warning still counts as opened.
bool ArchiveReader::finishOpen(int result) { return result == ARCHIVE_OK || result == ARCHIVE_WARN; }

bool ArchiveReader::openMemory(const std::uint8_t* data, std::size_t size) {
    // Null or empty input returns false without calling libarchive.
    if (archive_ == nullptr || data == nullptr || size == 0) return false;
    return finishOpen(archive_read_open_memory(archive_, data, size));
}

bool ArchiveReader::openFile(platform::FileReader& file, std::uint64_t size) {
    // Rewinds first so that reading starts at the file's beginning, matching position's initial
    // value of 0.
    if (archive_ == nullptr || !file.seek(0)) return false;
    file_ = new FileSource;
    file_->file = &file;
    file_->size = size;
    // The seek callback is registered before archive_read_open2, so the open already has it.
    archive_read_set_seek_callback(archive_, &FileSource::seek);
    return finishOpen(archive_read_open2(archive_, file_, nullptr, &FileSource::read, &FileSource::skip, nullptr));
}

ArchiveReader::Next ArchiveReader::next(Entry& entry) {
    archive_entry* header = nullptr;
    int result = ARCHIVE_RETRY;
    // A retry is the format asking to be called again after skipping damage.
    for (int attempt = 0; attempt < 3 && result == ARCHIVE_RETRY; ++attempt) {
        result = archive_read_next_header(archive_, &header);
    }
    if (result == ARCHIVE_EOF) return Next::End;
    if (result == ARCHIVE_FAILED) return Next::BadEntry;
    if ((result != ARCHIVE_OK && result != ARCHIVE_WARN) || header == nullptr) return Next::Damaged;
    // The format is known from the first header on. Raw bytes that no decompressor
    // took are no container at all; raw bytes out of one are its one member.
    if (!formatKnown_) {
        formatKnown_ = true;
        if (archive_format(archive_) == ARCHIVE_FORMAT_RAW) {
            // Raw format with no filter means no decompressor recognised the bytes, so they are
            // neither compressed nor an archive.
            if (archive_filter_code(archive_, 0) == ARCHIVE_FILTER_NONE) {
                notContainer_ = true;
                return Next::End;
            }
            bareStream_ = true;
        }
    }
    const char* utf8 = archive_entry_pathname_utf8(header);
    // Prefers the UTF-8 name, then the stored one, then an empty string.
    const char* raw = utf8 != nullptr ? utf8 : archive_entry_pathname(header);
    entry.path = raw != nullptr ? raw : "";
    // A hard link's content belongs to another entry, so it does not count as regular.
    entry.regular = archive_entry_filetype(header) == AE_IFREG && archive_entry_hardlink(header) == nullptr;
    entry.encrypted = archive_entry_is_encrypted(header) != 0;
    entry.size = archive_entry_size_is_set(header) ? archive_entry_size(header) : -1;
    return Next::Member;
}

long long ArchiveReader::read(void* buffer, std::size_t size) {
    const la_ssize_t got = archive_read_data(archive_, buffer, size);
    // Any negative libarchive result becomes -1.
    return got < 0 ? -1 : static_cast<long long>(got);
}

bool ArchiveReader::skip() { return archive_read_data_skip(archive_) == ARCHIVE_OK; }

bool ArchiveReader::skipsCheaply() const {
    // A filter over the whole archive (gzip around tar, say) means skipping still decompresses.
    if (archive_filter_code(archive_, 0) != ARCHIVE_FILTER_NONE) return false;
    // The base mask drops the variant bits, so every tar or zip variant lands on its case.
    switch (archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_ZIP:
        case ARCHIVE_FORMAT_ISO9660:
        case ARCHIVE_FORMAT_TAR:
        case ARCHIVE_FORMAT_CPIO:
        case ARCHIVE_FORMAT_AR:
        case ARCHIVE_FORMAT_XAR:
        case ARCHIVE_FORMAT_LHA: return true;
        default: return false;  // 7z, rar and cab decompress what they skip
    }
}

bool ArchiveReader::failedForPassword() const {
    const std::string text = error();
    // The leading letter is left out so that "Encrypted"/"encrypted" and "Passphrase"/"passphrase"
    // all match.
    return text.find("ncrypt") != std::string::npos || text.find("assphrase") != std::string::npos;
}

std::string ArchiveReader::error() const {
    // Empty when there is no handle or libarchive has no message.
    const char* text = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
    return text != nullptr ? text : "";
}

}  // namespace quillvarden
