/*
 * Helpers that run outside commands and poll the program for the desktop tests. capture runs an
 * argument list without a shell and collects its standard output. The waiting helpers repeat a
 * command or an API call until a condition holds or the time runs out.
 */
#include "tests/e2e/desktop_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/e2e/app_process.h"

namespace quillvarden::e2e {

bool desktopEnvironment() {
    const char* flag = std::getenv("QV_DESKTOP_TESTS");
    const char* display = std::getenv("DISPLAY");
    // Only the first character of QV_DESKTOP_TESTS is checked, and DISPLAY must be non-empty.
    return flag && *flag == '1' && display && *display;
}

std::string capture(const std::vector<std::string>& argv, int* status) {
    int pipeFds[2];
    // If no pipe can be made, nothing runs, the output is empty and status is left as it was.
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::close(pipeFds[0]);
        std::vector<char*> raw;
        for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    // Reads until the child closes its end of the pipe, then reaps it; a command that cannot start
    // gives status 127.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
    ::close(pipeFds[0]);
    int result = 0;
    ::waitpid(child, &result, 0);
    if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : 128 + WTERMSIG(result);
    return output;
}

std::string artefactDirectory() {
    const char* dir = std::getenv("QV_ARTEFACTS");
    return dir && *dir ? dir : "/tmp";
}

std::string waitForScanHistoryNaming(const std::string& text, std::chrono::milliseconds timeout) {
    std::string scans;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A failed request keeps the last body seen; polling repeats every 300 ms.
        if (const auto reply = client()->Get("/api/history/scans")) scans = reply->body;
        if (scans.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return scans;
}

}  // namespace quillvarden::e2e
