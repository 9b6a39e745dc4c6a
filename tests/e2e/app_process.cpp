/*
 * Runs the program under test as a child process from a private copy of it, with its standard
 * output and error sent to files in that copy, and lets tests wait on it, signal it and read what
 * it wrote. The constructor starts the process. waitUntilServing must succeed before client() is
 * useful, because it reads the API token into a file-scope string that client() then sends.
 * kill(), which the destructor also calls, ends the whole process group, reaps it and waits for
 * the port to be free, so the next AppProcess can bind it.
 */
#include "tests/e2e/app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillvarden::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Shared by every AppProcess: empty until some waitUntilServing succeeds, then it holds the token
// of the program that served last.
std::string currentToken;
}  // namespace

static std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path appUnderTest() {
    const char* app = std::getenv("QV_E2E_APP");
    if (!app || !*app) throw std::runtime_error("QV_E2E_APP names no program");
    return fs::path(app);
}

// Decided only by the extension of the QV_E2E_APP path.
bool runsUnderWine() { return appUnderTest().extension() == ".exe"; }

// For example /tmp/r/a.txt becomes Z:\tmp\r\a.txt under Wine and stays as it is natively.
std::string programPath(const fs::path& path) {
    if (!runsUnderWine()) return path.string();
    std::string text = "Z:" + path.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
}

AppProcess::AppProcess(const fs::path& root, std::vector<std::string> args,
                       const std::vector<std::pair<fs::path, std::string>>& extraFiles, bool withLlama, bool headless,
                       std::vector<std::string> launcher) {
    // Put first, so the program sees it before any other argument.
    if (headless) args.insert(args.begin(), "--headless");
    const fs::path app = appUnderTest();
    appDir_ = root / "app";
    fs::create_directories(appDir_);
    fs::copy_file(app, appDir_ / app.filename(), fs::copy_options::overwrite_existing);
    fs::copy(fs::path(QV_SOURCE_DIR) / "web", appDir_ / "web",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Detection libraries found at start-up: "." is the first base.
    fs::copy(fs::path(QV_SOURCE_DIR) / "tests" / "e2e" / "fixtures", appDir_,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& [source, inside] : extraFiles) {
        fs::create_directories((appDir_ / inside).parent_path());
        fs::copy_file(source, appDir_ / inside, fs::copy_options::overwrite_existing);
    }
    // The program finds llama.cpp beside itself, as it does in the build.
    for (const auto& entry : fs::directory_iterator(app.parent_path())) {
        if (!withLlama) break;
        const std::string name = entry.path().filename().string();
        // Native libraries match a "lib" prefix with ".so" anywhere in the name, so versioned
        // names such as libx.so.1 are copied too.
        const bool library = runsUnderWine() ? entry.path().extension() == ".dll"
                                             : name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos;
        if (library) fs::copy_file(entry.path(), appDir_ / name, fs::copy_options::overwrite_existing);
    }

    // The command line is the launcher's words, then wine (QV_WINE overrides the command), then
    // the copied program, then args.
    std::vector<std::string> argv = std::move(launcher);
    if (runsUnderWine()) argv.push_back(std::getenv("QV_WINE") ? std::getenv("QV_WINE") : "wine");
    argv.push_back((appDir_ / app.filename()).string());
    argv.insert(argv.end(), args.begin(), args.end());

    const std::string out = (appDir_ / "stdout.txt").string();
    const std::string err = (appDir_ / "stderr.txt").string();
    // Child and parent both call setpgid, so the group exists whichever of them runs first, before
    // kill() signals -pid_.
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setpgid(0, 0);  // its own group, so that Wine's helpers go with it
        // Exit code 126 (chdir failed) and 127 (exec failed) come back through waitForExit.
        if (::chdir(appDir_.c_str()) != 0) ::_exit(126);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
}

AppProcess::~AppProcess() { kill(); }

bool AppProcess::waitUntilServing(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A program that has already ended cannot start serving, so give up at once.
        if (waitForExit(0s)) return false;
        auto c = clientWithoutToken();
        // Short timeouts keep one unanswered probe from using much of the deadline.
        c->set_connection_timeout(1);
        c->set_read_timeout(2);
        if (auto res = c->Options("/")) {
            // The token file is written before the server takes requests.
            std::error_code missing;
            // The error_code overload keeps a missing file from throwing; only a file of exactly
            // 64 bytes counts as the token.
            if (res->status == 204 && fs::file_size(appDir_ / "api-token", missing) == 64) {
                currentToken = readAll(appDir_ / "api-token");
                return true;
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

std::optional<int> AppProcess::waitForExit(std::chrono::seconds timeout) {
    // A recorded exit code is returned again without waiting; a process that was never started
    // gives nullopt.
    if (exitCode_ || pid_ < 0) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A do-while, so a zero timeout still polls once, without sleeping.
    do {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Death by a signal maps to 128 plus the signal number, e.g. SIGKILL (9) gives 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (timeout.count() > 0) std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

void AppProcess::signal(int signalNumber) {
    // Only the main process gets the signal, not its group, and nothing is sent once an exit has
    // been seen.
    if (pid_ > 0 && !exitCode_) ::kill(pid_, signalNumber);
}

void AppProcess::kill() {
    // Nothing is done if the process was never started or was already reaped; otherwise the
    // negative pid kills the whole group, which is then reaped.
    if (pid_ <= 0 || exitCode_) return;
    ::kill(-pid_, SIGKILL);
    waitForExit(30s);
    // Give the port back before the next program starts.
    for (int i = 0; i < 100 && portInUse(); ++i) std::this_thread::sleep_for(100ms);
}


// Windows writes its console lines with CRLF; the tests compare lines, not line ends.
static std::string withLinuxLineEnds(std::string text) {
    std::string out;
    // Only a CR directly before an LF is dropped: "a\r\nb\r" becomes "a\nb\r".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    }
    return out;
}

std::string AppProcess::standardOutput() const { return withLinuxLineEnds(readAll(appDir_ / "stdout.txt")); }
std::string AppProcess::standardError() const { return withLinuxLineEnds(readAll(appDir_ / "stderr.txt")); }

std::string apiToken() { return currentToken; }

std::unique_ptr<httplib::Client> clientWithoutToken() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", kPort);
    c->set_connection_timeout(5);
    c->set_read_timeout(30);
    return c;
}

// The header takes the token at the time of the call, so a client made before waitUntilServing
// sends an empty token.
std::unique_ptr<httplib::Client> client() {
    auto c = clientWithoutToken();
    c->set_default_headers({{"X-Quillvarden-Token", currentToken}});
    return c;
}

bool portInUse(int port) {
    httplib::Client probe("127.0.0.1", port);
    // 200000 microseconds is a 0.2 s connect timeout, so a free port is reported quickly.
    probe.set_connection_timeout(0, 200000);
    probe.set_read_timeout(1);
    // Any HTTP response, whatever its status, counts as the port being in use.
    return static_cast<bool>(probe.Options("/"));
}

}  // namespace quillvarden::e2e
