// One container opened with libarchive and read member by member: an archive, a
// compressed stream (one member) or a disk image. Reports failure by its results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct archive;

namespace quillvarden {

namespace platform {
class FileReader;
}

class ArchiveReader {
public:
    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // False when libarchive cannot start reading them.
    bool openMemory(const std::uint8_t* data, std::size_t size);
    // The same for an open file, read from its start; the reader must outlive this.
    bool openFile(platform::FileReader& file, std::uint64_t size);

    struct Entry {
        std::string path;        // as the container names it (UTF-8 where it says how)
        bool regular = false;    // a file with content (not a folder, link or device)
        bool encrypted = false;  // its content cannot be read without a password
        std::int64_t size = -1;  // as the container states it (unchecked); -1 when it does not
    };
    // BadEntry: this entry cannot be read, the ones after it may be.
    enum class Next { Member, BadEntry, End, Damaged };
    Next next(Entry& entry);

    // Up to size bytes of the current member: the count read, 0 at its end, -1 when it
    // cannot be read (damaged, or encrypted).
    long long read(void* buffer, std::size_t size);
    // Moves past the rest of the current member (without decompressing it where the
    // format allows).
    bool skip();
    // Skipping a member costs a seek, not its decompression: the container is not
    // compressed as a whole and keeps each member's bytes apart.
    bool skipsCheaply() const;

    // Known after the first next(): a compressed stream of one unnamed member (gzip,
    // xz, ...), not an archive; or bytes that only began like a container.
    bool isBareStream() const { return bareStream_; }
    bool isNoContainer() const { return notContainer_; }
    // libarchive's words for the last failure.
    std::string error() const;
    // The last failure was for want of a password (some formats tell of one only when
    // the content is read).
    bool failedForPassword() const;

private:
    bool finishOpen(int result);

    struct FileSource;
    ::archive* archive_ = nullptr;
    FileSource* file_ = nullptr;
    bool formatKnown_ = false;
    bool bareStream_ = false;
    bool notContainer_ = false;
};

}  // namespace quillvarden
