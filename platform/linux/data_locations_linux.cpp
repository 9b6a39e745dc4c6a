/*
 * Finds where per-user data is kept, whether the program folder is the user's own, and the system
 * library base.
 */
#include "platform/data_locations.h"

#include <unistd.h>

#include <cstdlib>

namespace quillvarden::platform {

std::string userDataDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME is used; a relative one falls through to HOME, and with
    // neither the result is an empty string.
    if (data && data[0] == '/') return std::string(data) + "/quillvarden";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/quillvarden";
    return {};
}

bool programFolderIsOwn(const std::string& directory) {
    // "/usr" itself and anything beneath it are refused; "/usrx" is not, because the prefix test
    // includes the slash.
    if (directory == "/usr" || directory.rfind("/usr/", 0) == 0) return false;
    return ::access(directory.c_str(), W_OK | X_OK) == 0;
}

std::vector<std::string> systemLibraryBases() { return {"/usr/share/quillvarden"}; }

}  // namespace quillvarden::platform
