/*
 * Splits paths at their last '\' or '/', and builds the path of a file that sits beside the
 * running executable, starting from executablePath.
 */
#include "platform/process_paths.h"

namespace quillvarden::platform {

std::string directoryOf(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    // A path with no separator, such as "a.txt", has an empty directory part; "/a" also gives an
    // empty one because the cut is at index 0.
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string fileNameOf(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string executableDirectory() {
    return directoryOf(executablePath());
}

std::string pathBesideExecutable(const std::string& name) {
    const std::string directory = executableDirectory();
    // "C:\app\q.exe" with "x.log" gives "C:\app\x.log" on Windows.
    return directory.empty() ? name : directory + kPathSeparator + name;
}

}  // namespace quillvarden::platform
