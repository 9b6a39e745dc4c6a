/*
 * Treats the XDG autostart folders as stores of named values: each .desktop file is a value named
 * by its file name, holding the command in its Exec= key. The locations are the user's folder,
 * found from the environment, and the system folder. readAutostartValues lists and parses one of
 * them, and revokeAutostartValue hands an entry's path to a caller-supplied setAside, then checks
 * that the name is gone. AutostartWatch blocks in poll on an inotify descriptor and an eventfd:
 * arm watches each folder, or its parent while the folder is missing, and wait reports which
 * locations changed until interrupt stops it for good.
 */
#include "platform/autostart_store.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/directory_listing.h"
#include "platform/file_io.h"

namespace quillvarden::platform {
namespace {

// Desktop entries are small; a larger file is read this far.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// Not IN_CREATE: an entry is read once its writer has closed it, never half-written.
constexpr std::uint32_t kFolderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// On the parent only the folder's arrival matters, created in place or moved in; wait compares
// each event's name with the folder's last component.
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// The name must be longer than the suffix, so a file named just ".desktop" is not taken as an
// entry.
bool isDesktopEntryName(std::string_view name) {
    constexpr std::string_view suffix = ".desktop";
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// valueName is joined as it stands; the functions that take a name from a caller refuse one
// holding a slash before they call this.
std::string entryPath(const AutostartLocation& location, const std::string& valueName) {
    return location.keyPath + "/" + valueName;
}

// The Exec= value of the [Desktop Entry] group: the command the session runs. A file
// that says it more than once (launchers differ in which one they take) gives every
// different value, one per line, so that it is never taken for one command alone.
std::string execLine(std::string_view text) {
    // For example, the lines Exec=a, Exec=b, Exec=a give "a\nb". No Exec key at all gives an empty
    // string.
    std::string found;
    bool inEntryGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Lines written with CRLF endings lose the carriage return, so the header and the values
        // compare the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '[') {
            // Any header switches groups, so an Exec in another group, such as a desktop action,
            // is ignored.
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // Only blanks before the equals sign are trimmed, so "Exec =x" counts but " Exec=x" does
        // not; the value loses only its leading blanks.
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        if (key != "Exec") continue;
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // Each new value is compared with whole lines of what was found, by wrapping both in
        // newlines, so "a" is not mistaken for a repeat of "ab".
        if (found.empty()) {
            found = std::string(value);
        } else if (("\n" + found + "\n").find("\n" + std::string(value) + "\n") == std::string::npos) {
            found += "\n" + std::string(value);
        }
    }
    return found;
}

// For example, "/etc/xdg/autostart" gives "/etc/xdg", "/autostart" gives "/", and "autostart"
// gives ".".
std::string parentOf(const std::string& folder) {
    const auto cut = folder.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : folder.substr(0, cut);
}

// The name an inotify event on the parent carries when this folder appears, such as "autostart"
// for "/etc/xdg/autostart".
std::string lastComponent(const std::string& folder) {
    const auto cut = folder.find_last_of('/');
    return cut == std::string::npos ? folder : folder.substr(cut + 1);
}

}  // namespace

// Only absolute values are taken: a relative or empty XDG_CONFIG_HOME falls back to HOME, and with
// neither only the system folder is returned. The user's folder always comes first.
std::vector<AutostartLocation> defaultAutostartLocations() {
    std::string user;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        user = std::string(config) + "/autostart";
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        user = std::string(home) + "/.config/autostart";
    }
    std::vector<AutostartLocation> locations;
    if (!user.empty()) locations.push_back({"user", user});
    locations.push_back({"system", "/etc/xdg/autostart"});
    return locations;
}

AutostartValues readAutostartValues(const AutostartLocation& location) {
    AutostartValues values;
    std::vector<DirectoryEntry> entries;
    // A folder that cannot be listed gives an empty map, the same as an empty folder.
    if (!listDirectory(location.keyPath, entries)) return values;
    for (const DirectoryEntry& entry : entries) {
        // Entries that are directories, or links to directories, are skipped; links to files are
        // read through.
        if (entry.isDirectory || !isDesktopEntryName(entry.name)) continue;
        const std::string path = entryPath(location, entry.name);
        const auto text = readFilePrefix(path, kMaxEntryBytes);
        if (text) {
            values[entry.name] = execLine(*text);
            continue;
        }
        // Gone since the listing: not there. Present but unreadable: it still counts,
        // as a session may be able to read it.
        struct stat info {};
        // lstat, so a link whose target is gone still counts as present.
        if (::lstat(path.c_str(), &info) == 0) values[entry.name] = std::string();
    }
    return values;
}

// The same lstat test as in readAutostartValues, so a dangling link is present. A name holding a
// slash is refused rather than tested as another path.
bool autostartValueExists(const AutostartLocation& location, const std::string& valueName) {
    struct stat info {};
    return !valueName.empty() && valueName.find('/') == std::string::npos &&
           ::lstat(entryPath(location, valueName).c_str(), &info) == 0;
}

bool revokeAutostartValue(const AutostartLocation& location, const std::string& valueName,
                          const SetAside& setAside) {
    // Value names come from a listing of the folder: never a path of their own.
    if (valueName.empty() || valueName.find('/') != std::string::npos || valueName == "." || valueName == "..") {
        return false;
    }
    // The folder must be a directory the process may write and search, since removing or renaming
    // an entry needs both; otherwise nothing is attempted.
    struct stat folder {};
    if (::stat(location.keyPath.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        ::access(location.keyPath.c_str(), W_OK | X_OK) != 0) {
        return false;
    }
    // setAside does the removal, and success is judged by looking again afterwards. An entry
    // already gone gives true; an absent or failing callback leaves the entry, which gives false.
    if (autostartValueExists(location, valueName) && setAside) setAside(entryPath(location, valueName));
    return !autostartValueExists(location, valueName);
}

struct AutostartWatch::State {
    std::vector<AutostartLocation> locations;
    std::vector<int> folderWatches;  // -1 when the folder is not watched
    std::vector<int> parentWatches;  // waits for a missing folder to appear
    // Both descriptors are -1 when the constructor could not create them; arm then returns false
    // and wait returns Failed.
    int inotifyFd = -1;
    int wakeFd = -1;
    // Once set, it stays set: every later wait returns Interrupted at once.
    bool interrupted = false;

    ~State() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

// The watch vectors are sized from locations before it is moved into the state. Failures are not
// reported here but by arm and wait.
AutostartWatch::AutostartWatch(std::vector<AutostartLocation> locations) : state_(std::make_unique<State>()) {
    state_->folderWatches.assign(locations.size(), -1);
    state_->parentWatches.assign(locations.size(), -1);
    state_->locations = std::move(locations);
    state_->inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

AutostartWatch::~AutostartWatch() = default;

// True once the folder or, failing that, its parent is watched. A location whose folder watch was
// dropped in wait is armed again here.
bool AutostartWatch::arm(std::size_t index) {
    State& s = *state_;
    if (index >= s.locations.size() || s.inotifyFd < 0) return false;
    if (s.folderWatches[index] >= 0) return true;  // inotify stays armed by itself
    const std::string& folder = s.locations[index].keyPath;
    const int wd = ::inotify_add_watch(s.inotifyFd, folder.c_str(), kFolderMask);
    if (wd >= 0) {
        s.folderWatches[index] = wd;
        return true;
    }
    // A folder that does not exist yet is where a program adding itself would create
    // it: watch its parent for that.
    if (s.parentWatches[index] < 0) {
        // The parent watch is added only once and is kept after the folder appears, so later
        // recreations of the folder are seen too.
        s.parentWatches[index] = ::inotify_add_watch(s.inotifyFd, parentOf(folder).c_str(), kParentMask);
    }
    return s.parentWatches[index] >= 0;
}

AutostartWatch::Wait AutostartWatch::wait(std::vector<std::size_t>& changed) {
    changed.clear();
    State& s = *state_;
    if (s.inotifyFd < 0 || s.wakeFd < 0) return Wait::Failed;
    if (s.interrupted) return Wait::Interrupted;
    // Aligned so that the inotify_event headers read from it can be cast in place.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{s.inotifyFd, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
        // Blocks with no timeout; a signal only restarts the poll.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        // A wake-up takes priority over pending inotify events. The eventfd is never read, so it
        // stays readable as well.
        if (fds[1].revents) {
            s.interrupted = true;
            return Wait::Interrupted;
        }
        // The descriptor is non-blocking, so a poll that woke without data gives EAGAIN and the
        // loop polls again.
        const ssize_t got = ::read(s.inotifyFd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Wait::Failed;
        }
        std::vector<bool> hit(s.locations.size(), false);
        // Each event is a header followed by len bytes of name, and the offset advances by both.
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An event cut short at the end of the read ends the parse.
            if (offset > got) break;
            for (std::size_t i = 0; i < s.locations.size(); ++i) {
                // An overflow marks every location, since the events that were lost could belong
                // to any of them.
                if (event->mask & IN_Q_OVERFLOW) {
                    hit[i] = true;  // something was missed everywhere: compare all
                } else if (event->wd == s.folderWatches[i]) {
                    hit[i] = true;
                    // IN_IGNORED means the kernel already removed the watch, so it is removed by
                    // hand only on the SELF events.
                    if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                        if (!(event->mask & IN_IGNORED)) ::inotify_rm_watch(s.inotifyFd, event->wd);
                        s.folderWatches[i] = -1;  // arm() falls back to the parent
                    }
                } else if (event->wd == s.parentWatches[i] && event->len > 0 &&
                           lastComponent(s.locations[i].keyPath) == event->name) {
                    hit[i] = true;
                }
            }
        }
        for (std::size_t i = 0; i < hit.size(); ++i) {
            if (hit[i]) changed.push_back(i);
        }
        // A read whose events touch no location does not return; the loop goes back to waiting.
        if (!changed.empty()) return Wait::Changes;
    }
}

// Adds one to the eventfd counter, which makes it readable: a wait blocked in poll returns
// Interrupted, and every later wait returns at once.
void AutostartWatch::interrupt() {
    if (state_->wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd, &one, sizeof one);
    }
}

}  // namespace quillvarden::platform
