// Where this user's data lives (quarantine, trust list, history, the token file, the
// user's own rules, signatures and models), and where libraries installed for every
// user are read from.
#pragma once

#include <string>
#include <vector>

namespace quillvarden::platform {

// Beside the program when its folder can be written (a build tree, an unpacked zip, a
// per-user install): nothing changes for those. Otherwise (a system-wide install) the
// per-user data folder, created on first use. Decided once per process.
std::string dataDirectory();
// name inside dataDirectory(); name alone when no folder is known.
std::string pathInDataDirectory(const std::string& name);

// The choice itself, for tests.
std::string chooseDataDirectory(const std::string& programDirectory, bool programDirectoryOwn,
                                const std::string& userDataDirectory);

// Per system: $XDG_DATA_HOME/quillvarden (else ~/.local/share/quillvarden);
// %LOCALAPPDATA%\Quillvarden. Empty when the system cannot tell.
std::string userDataDirectory();
// Whether the program may keep its data in its own folder: this process can create
// files there, and the folder is not one the system shares with every user (on Linux
// anything below /usr, which root could write but no program should).
bool programFolderIsOwn(const std::string& directory);
// Folders whose rules, signatures and models every user gets: /usr/share/quillvarden
// on Linux; none on Windows, where every install is a user's own.
std::vector<std::string> systemLibraryBases();

}  // namespace quillvarden::platform
