// The start of an open file seen as memory, so that large content is analysed where
// the system caches it instead of being copied onto the heap for every scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quillvarden::platform {

class FileReader;

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { reset(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept { swap(other); }
    MappedFile& operator=(MappedFile&& other) noexcept {
        if (this != &other) {
            reset();
            swap(other);
        }
        return *this;
    }

    // Maps the first length bytes of the open file, read-only; false (and nothing
    // mapped) when the system refuses. The view is meant for the thread that made it.
    bool map(const FileReader& file, std::uint64_t length);
    void reset();

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool isMapped() const { return data_ != nullptr; }
    // The file shrank below the view while it was read: the bytes past its new end
    // read as zeros instead of ending the process, and the content is not the file's.
    bool cutShort() const;

private:
    void swap(MappedFile& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(guard_, other.guard_);
    }
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int guard_ = -1;  // where the system's fault guard watches this view, if it does
};

}  // namespace quillvarden::platform
