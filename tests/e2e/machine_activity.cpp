#include "tests/e2e/machine_activity.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ruleengine/hidden_text.h"
#include "tests/e2e/app_process.h"

namespace quillvarden::e2e {

namespace fs = std::filesystem;

int runQuietly(const std::vector<std::string>& argv) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> raw;
        for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool writeAutostartEntry(const fs::path& configRoot, const std::string& name, const std::string& command) {
    if (runsUnderWine()) return runQuietly({"wine", "reg", "add", kRunKey, "/v", name, "/t", "REG_SZ", "/d", command, "/f"}) == 0;
    // Written whole under another name first, as an installer would.
    const fs::path folder = configRoot / "autostart";
    std::error_code error;
    fs::create_directories(folder, error);
    std::ofstream(configRoot / "entry.tmp") << "[Desktop Entry]\nType=Application\nExec=" << command << "\n";
    fs::rename(configRoot / "entry.tmp", folder / (name + ".desktop"), error);
    return !error;
}

bool hasAutostartEntry(const fs::path& configRoot, const std::string& name) {
    if (runsUnderWine()) return runQuietly({"wine", "reg", "query", kRunKey, "/v", name}) == 0;
    return fs::exists(configRoot / "autostart" / (name + ".desktop"));
}

void removeAutostartEntry(const std::string& name) {
    if (runsUnderWine()) runQuietly({"wine", "reg", "delete", kRunKey, "/v", name, "/f"});
}

std::string autostartValueName(const std::string& name) { return runsUnderWine() ? name : name + ".desktop"; }

fs::path sleeperCopy(const fs::path& folder, const std::string& name, bool flagged) {
    const fs::path built =
        appUnderTest().parent_path().parent_path() / "tests" / (runsUnderWine() ? "qv_sleeper.exe" : "qv_sleeper");
    const fs::path copy = folder / (name + (runsUnderWine() ? ".exe" : ""));
    fs::create_directories(copy.parent_path());
    fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
    if (flagged) std::ofstream(copy, std::ios::binary | std::ios::app) << hide("quillvarden-e2e-rule-marker\n").reveal();
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    return copy;
}

std::vector<std::string> startCommand(const fs::path& program) {
    if (runsUnderWine()) return {std::getenv("QV_WINE") ? std::getenv("QV_WINE") : "wine", program.string(), "30"};
    return {program.string(), "30"};
}

}  // namespace quillvarden::e2e
