#include "server/web_root.h"

#include <algorithm>

#include "platform/file_attributes.h"
#include "platform/process_paths.h"

namespace quillvarden {

std::vector<std::string> webRootCandidates(const std::string& executableDirectory, char sep) {
    const std::string s(1, sep);
    std::vector<std::string> candidates;
    // The program's own page first: a "web" folder in whatever directory it was started
    // from must not be served in its place (the page is handed the API token).
    if (!executableDirectory.empty()) candidates.push_back(executableDirectory + s + "web");
    for (const std::string& relative :
         {std::string("web"), "quillvarden" + s + "web", ".." + s + ".." + s + "web", ".." + s + "web"}) {
        candidates.push_back(relative);
    }
    if (!executableDirectory.empty()) candidates.push_back(executableDirectory + s + ".." + s + ".." + s + "web");
    return candidates;
}

std::string resolveWebRoot() {
    for (const std::string& candidate :
         webRootCandidates(platform::executableDirectory(), platform::kPathSeparator)) {
        if (platform::isDirectory(candidate)) return candidate;
    }
    return {};
}

bool isPlainRequestPath(std::string_view path) {
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace quillvarden
