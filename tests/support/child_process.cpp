/*
 * Starts a child program and tracks how it ends, with one implementation per platform:
 * CreateProcessW and a process handle on Windows, fork and execv with the pid elsewhere. A failed
 * start leaves pid 0 and no handle, so kill and waitForExit then do nothing. Once waitForExit
 * reads an exit code it is cached, and later kills and waits return at once; the destructor kills
 * a child that still runs and waits up to five seconds for it.
 */
#include "tests/support/child_process.h"

#include <thread>

#include "platform/process_paths.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide_string.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillvarden::test {

// The helper programs are looked for next to the test binary, with .exe on Windows.
std::string sleeperProgram() {
#ifdef _WIN32
    return platform::executableDirectory() + "\\qv_sleeper.exe";
#else
    return platform::executableDirectory() + "/qv_sleeper";
#endif
}

std::string moveFileProgram() {
#ifdef _WIN32
    return platform::executableDirectory() + "\\qv_move_file.exe";
#else
    return platform::executableDirectory() + "/qv_move_file";
#endif
}

#ifdef _WIN32

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    // The command line starts with the quoted program path, which the child sees as its first
    // argument.
    std::wstring commandLine = L"\"" + platform::win32::widen(program) + L"\"";
    for (const std::string& arg : args) commandLine += L" " + platform::win32::widen(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(platform::win32::widen(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, &startup, &info)) {
        // Only the process handle is kept; the thread handle is closed at once.
        CloseHandle(info.hThread);
        pid_ = info.dwProcessId;
        handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    }
}

ChildProcess::~ChildProcess() {
    if (!handle_) return;
    kill();
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void ChildProcess::kill() {
    if (!handle_ || exitCode_) return;
    // Forced end with exit code 99, then a wait so that exitCode_ gets filled in.
    TerminateProcess(reinterpret_cast<HANDLE>(handle_), 99);
    waitForExit(std::chrono::seconds(5));
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (exitCode_ || !handle_) return exitCode_;
    // Anything but a signalled handle, a timeout included, gives nothing and leaves exitCode_
    // empty for a later call.
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code);
    exitCode_ = static_cast<int>(code);
    return exitCode_;
}

#else

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t child = ::fork();
    // In the child, with the program path as argv[0]; execv returns only on failure, and _exit
    // then ends the child with 127 without running the parent's exit handlers.
    if (child == 0) {
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(program.c_str(), raw.data());
        ::_exit(127);
    }
    // A failed fork returns -1 and leaves pid_ at 0.
    if (child > 0) pid_ = static_cast<std::uint32_t>(child);
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
    if (!pid_ || exitCode_) return;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    waitForExit(std::chrono::seconds(5));
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (exitCode_ || !pid_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Polls without blocking every 10 ms until the child is reaped or the deadline passes; a
        // child ended by SIGKILL (9) gives 128 + 9 = 137.
        if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

#endif

}  // namespace quillvarden::test
