/*
 * Chooses where scans look on Linux. Quick scans cover the user's download and desktop folders as
 * user-dirs.dirs names them, the temporary folders, ~/.local/bin and the autostart folders,
 * trimmed of trailing slashes, deduplicated and limited to existing directories. Full scans start
 * at the root and leave out /proc, /sys, /dev, /run and every mount of a virtual file system type
 * listed in /proc/self/mounts.
 */
#include "platform/scan_locations.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/autostart_store.h"
#include "platform/file_attributes.h"

namespace quillvarden::platform {
namespace {

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    // Only an absolute HOME counts; anything else gives an empty string, which turns off the
    // home-based defaults further on.
    return home && home[0] == '/' ? home : "";
}

std::string configHome(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    return home.empty() ? "" : home + "/.config";
}

// A user folder as user-dirs.dirs names it ("$HOME/Downloads"), else the default.
std::string userDirectory(const std::string& home, const std::string& key, const std::string& fallback) {
    std::ifstream file(configHome(home) + "/user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        // Only lines of the form KEY="value" qualify; comments and unquoted values are skipped.
        if (line.rfind(key + "=\"", 0) != 0 || line.back() != '"') continue;
        // Takes what lies between the quotes: for XDG_DOWNLOAD_DIR="$HOME/Dl" the key has 16
        // characters, so the value starts at 18 and runs 27 - 19 = 8 characters.
        std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
        // "$HOME/Dl" becomes the home path followed by "/Dl".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // A value that is still relative is passed over, and the search goes on.
        if (!value.empty() && value.front() == '/') return value;
    }
    // With no usable entry, the result is home/fallback, or empty when HOME is unknown.
    return home.empty() ? "" : home + "/" + fallback;
}

// Octal escapes of /proc/self/mounts ("\040" for a space) back to bytes.
std::string unescapeMountPath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test ensures three characters follow the backslash; "a\040b" becomes "a b", while a
        // backslash followed by anything other than three octal digits is kept as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::vector<std::string> quickScanFolders() {
    const std::string home = homeDirectory();
    std::vector<std::string> candidates = {userDirectory(home, "XDG_DOWNLOAD_DIR", "Downloads"),
                                           userDirectory(home, "XDG_DESKTOP_DIR", "Desktop")};
    const char* tmp = std::getenv("TMPDIR");
    candidates.push_back(tmp && tmp[0] == '/' ? tmp : "/tmp");
    candidates.push_back("/var/tmp");
    if (!home.empty()) candidates.push_back(home + "/.local/bin");
    // The folders autostart protection watches, as it names them.
    for (const AutostartLocation& location : defaultAutostartLocations()) candidates.push_back(location.keyPath);

    std::vector<std::string> folders;
    std::set<std::string> seen;
    // Each candidate is copied so that trailing slashes can be trimmed; "/tmp/" and "/tmp" then
    // count as one.
    for (std::string folder : candidates) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // Empty entries (no home), missing folders and repeats are dropped; the first occurrence
        // keeps its place in the order.
        if (folder.empty() || !isDirectory(folder) || !seen.insert(folder).second) continue;
        folders.push_back(folder);
    }
    return folders;
}

std::vector<std::string> fullScanRoots() { return {"/"}; }

// Types must match exactly; any type not listed counts as a real file system.
bool isVirtualFileSystemType(const std::string& type) {
    static const std::set<std::string> kVirtual = {
        "proc",     "sysfs",   "devtmpfs",   "devpts",   "cgroup",    "cgroup2",     "securityfs", "debugfs",
        "tracefs",  "pstore",  "bpf",        "configfs", "fusectl",   "mqueue",      "hugetlbfs",  "autofs",
        "binfmt_misc", "efivarfs", "nsfs",   "rpc_pipefs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
    return kVirtual.count(type) != 0;
}

std::vector<std::string> fullScanExclusions() {
    // These four are always excluded, whatever the mount table says.
    std::vector<std::string> excluded = {"/proc", "/sys", "/dev", "/run"};
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        // The first three fields are device, mount point and type; a line with fewer is skipped.
        if (!(fields >> device >> mountPoint >> type)) continue;
        if (!isVirtualFileSystemType(type)) continue;
        const std::string path = unescapeMountPath(mountPoint);
        // A path is added only once, so a /proc mount does not repeat the fixed entry.
        if (std::find(excluded.begin(), excluded.end(), path) == excluded.end()) excluded.push_back(path);
    }
    return excluded;
}

}  // namespace quillvarden::platform
