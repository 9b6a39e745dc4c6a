/*
 * Makes a file unreadable for as long as an UnreadableFile lives. Natively it sets the file's mode
 * to none. Under Wine it forks a child that execs a Windows helper to hold the file open, with the
 * child's standard output sent to a side file ending in .held. The constructor polls that file
 * every 100 ms for up to 60 seconds until the helper writes "held", and gives up early if the
 * child exits. ready_ is set only on success, and the destructor kills the helper's process group
 * and gives the owner read and write again.
 */
#include "tests/e2e/unreadable_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/app_process.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;

// The helper is found relative to the app under test: two folders up from it, then
// tests/qv_hold_file.exe.
fs::path holderProgram() { return appUnderTest().parent_path().parent_path() / "tests" / "qv_hold_file.exe"; }

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

UnreadableFile::UnreadableFile(fs::path path) : path_(std::move(path)) {
    if (!runsUnderWine()) {
        fs::permissions(path_, fs::perms::none);
        ready_ = true;
        return;
    }
    const fs::path said = path_.string() + ".held";
    holder_ = ::fork();
    // In the child, the new process group lets the destructor signal the negative pid and so reach
    // every process the Wine launcher starts.
    if (holder_ == 0) {
        ::setpgid(0, 0);
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        const std::string wine = std::getenv("QV_WINE") ? std::getenv("QV_WINE") : "wine";
        const std::string program = holderProgram().string();
        const std::string target = programPath(path_);
        ::execlp(wine.c_str(), wine.c_str(), program.c_str(), target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readAll(said).find("held") != std::string::npos) {
            ready_ = true;
            break;
        }
        // A child that has already exited means the helper failed. Clearing holder_ keeps the
        // destructor from killing or waiting on a reaped pid.
        if (::waitpid(holder_, nullptr, WNOHANG) == holder_) {
            holder_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fs::remove(said);
}

UnreadableFile::~UnreadableFile() {
    if (holder_ > 0) {
        ::kill(-holder_, SIGKILL);
        ::waitpid(holder_, nullptr, 0);
    }
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, ignored);
}

std::vector<std::string> withoutFileModeOverride() {
    // Only a native root process can read past mode 000, so only then is the capability-dropping
    // prefix returned; otherwise the launcher gets no prefix.
    if (runsUnderWine() || ::geteuid() != 0) return {};
    return {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

}  // namespace quillvarden::e2e
