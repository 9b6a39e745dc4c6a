// What happens on the machine beside the program under test, done as another program
// would do it: an autostart entry written (a Run value under Wine, a desktop file in
// the test's configuration folder on Linux), a program started, a command run quietly.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillvarden::e2e {

inline constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Runs the command with its output thrown away; its exit status.
int runQuietly(const std::vector<std::string>& argv);

// configRoot: what XDG_CONFIG_HOME named for the program (Linux). False when it could
// not be written.
bool writeAutostartEntry(const std::filesystem::path& configRoot, const std::string& name, const std::string& command);
bool hasAutostartEntry(const std::filesystem::path& configRoot, const std::string& name);
// Under Wine the entries outlive the program; the test takes them away again.
void removeAutostartEntry(const std::string& name);
// The entry's value name as the program reports it.
std::string autostartValueName(const std::string& name);

// A copy of the test sleeper in folder, named name (".exe" under Wine), with the sample
// text that the end-to-end fixtures' rule flags when flagged.
std::filesystem::path sleeperCopy(const std::filesystem::path& folder, const std::string& name, bool flagged);
// What starts it (through Wine where needed) for 30 seconds.
std::vector<std::string> startCommand(const std::filesystem::path& program);

}  // namespace quillvarden::e2e
