#include "platform/mapped_file.h"

#include <windows.h>

#include "platform/file_io.h"

namespace quillvarden::platform {

// The system refuses to shorten a file while a view of it exists, so a view here never
// loses its pages to another program.
bool MappedFile::map(const FileReader& file, std::uint64_t length) {
    reset();
    if (!file.isOpen() || length == 0 || length > SIZE_MAX) return false;
    HANDLE section = CreateFileMappingW(reinterpret_cast<HANDLE>(file.handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) return false;
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    // The view keeps the section alive.
    CloseHandle(section);
    if (view == nullptr) return false;
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = static_cast<std::size_t>(length);
    return true;
}

void MappedFile::reset() {
    if (data_ == nullptr) return;
    UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
}

bool MappedFile::cutShort() const { return false; }

}  // namespace quillvarden::platform
