#include "engine/path_list.h"

namespace quillvarden {

void PathList::add(const std::string& path, std::string_view name) {
    // The directory part keeps its trailing separator, so at() only appends.
    const std::string_view directory(path.data(), path.size() - name.size());
    if (directories_.empty() || directories_.back() != directory) directories_.emplace_back(directory);
    entries_.push_back({names_.size(), static_cast<std::uint32_t>(name.size()),
                        static_cast<std::uint32_t>(directories_.size() - 1)});
    names_.append(name);
}

std::string PathList::at(std::size_t index) const {
    const Entry& entry = entries_[index];
    std::string path = directories_[entry.directory];
    path.append(names_, static_cast<std::size_t>(entry.nameOffset), entry.nameLength);
    return path;
}

}  // namespace quillvarden
