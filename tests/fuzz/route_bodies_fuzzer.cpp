// Any bytes as the JSON body of each POST (and DELETE) route, through the server's
// own request handling, access checks and handlers, without a socket: no fault, and
// always a well-formed answer. The routes really move, delete and trust files, so the
// process may change files only inside its scratch folder (confineWritesToScratch).
// "@S@" in a body stands for that folder, where victim.exe waits to be scanned,
// quarantined or deleted.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "server/access_control.h"
#include "server/api_token.h"
#include "server/program.h"
#include "server/http_server.h"
#include "server/threat_list.h"
#include "tests/fuzz/support/fuzz_files.h"

namespace {

using namespace quillvarden;

constexpr const char* kRoutes[][2] = {
    {"POST", "/api/scan"},        {"POST", "/api/scan/stop"},         {"POST", "/api/quarantine"},
    {"POST", "/api/delete"},      {"POST", "/api/quarantine/restore"}, {"POST", "/api/quarantine/purge"},
    {"POST", "/api/trust"},       {"DELETE", "/api/trust"},            {"POST", "/api/monitor"},
    {"POST", "/api/protection"},  {"POST", "/api/exec-protection"},
};
constexpr const char* kToken = "fuzz-token-0123456789abcdef";

// A connection that has already received the whole request and keeps the reply.
class RequestStream : public httplib::Stream {
public:
    explicit RequestStream(std::string request) : request_(std::move(request)) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, request_.size() - position_);
        request_.copy(ptr, n, position_);
        position_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        reply_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 50000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = kListenPort;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    const std::string& reply() const { return reply_; }

private:
    std::string request_;
    std::size_t position_ = 0;
    std::string reply_;
};

class InProcessServer : public httplib::Server {
public:
    std::string handle(const std::string& request) {
        RequestStream stream(request);
        bool closed = false;
        process_request(stream, true, closed, nullptr);
        return stream.reply();
    }
};

struct Harness {
    std::shared_ptr<Program> program;
    AccessPolicy policy{kListenPort, kToken};
    InProcessServer server;

    Harness() {
        ProgramOptions options;
        options.autostartLocations = {};
        options.isElevated = [] { return false; };
        options.quarantineDir = fuzz::scratchFolder() + "/quarantine";
        options.engine.trustListFile = fuzz::scratchFolder() + "/trustlist.txt";
        options.engine.signingCheck = [](const std::string&) { return SigningVerdict{}; };
        program = makeProgram(std::move(options));
        configureServer(server, *program, policy);
        idleUseCount = program.use_count();
    }
    long idleUseCount = 0;  // references held while no job runs
};

Harness* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (!fuzz::confineWritesToScratch(*argc, *argv)) {
        std::fprintf(stderr, "route_bodies_fuzzer: the kernel cannot confine writes; not running routes that "
                             "move and delete files unconfined\n");
        std::exit(3);
    }
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& route = kRoutes[data[0] % (sizeof kRoutes / sizeof kRoutes[0])];
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t at = body.find("@S@"); at != std::string::npos; at = body.find("@S@", at)) {
        body.replace(at, 3, fuzz::scratchFolder());
        at += fuzz::scratchFolder().size();
    }
    static const std::string victim = fuzz::scratchFolder() + "/victim.exe";
    if (!std::filesystem::exists(victim)) {
        fuzz::writeScratchFile("victim.exe", reinterpret_cast<const std::uint8_t*>("MZ victim"), 9);
    }
    std::string request = std::string(route[0]) + " " + route[1] + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1:" + std::to_string(kListenPort) + "\r\n";
    request += std::string(kApiTokenHeader) + ": " + kToken + "\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    const std::string reply = harness->server.handle(request);
    // A body of the wrong shape makes its handler throw, which the library answers
    // with a 500 by design; what must never happen is a fault or no answer at all.
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12 || reply[9] < '2' || reply[9] > '5') {
        std::fprintf(stderr, "%s %s -> %s\n", route[0], route[1], reply.substr(0, 400).c_str());
        std::abort();
    }
    // Nothing carries over: no scan keeps running, no protection keeps watching.
    harness->program->engine.stopDirectoryScan();
    if (!harness->program->scans.jobs().waitForAll(std::chrono::seconds(30))) std::abort();
    harness->program->protections.stopAll();
    // The job's thread lets go of the program last, after its count has ended: wait
    // for that too, so that the leak check never sees a thread still finishing.
    for (int i = 0; harness->program.use_count() > harness->idleUseCount; ++i) {
        if (i == 30000) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    harness->program->threats.clear();
    // What the routes keep (quarantined files, trusted folders) is dropped now and
    // then, so that a long run does not slow down as it grows.
    static unsigned long runs = 0;
    if (++runs % 1000 == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(harness->program->quarantineDir, ignored);
        std::filesystem::remove(fuzz::scratchFolder() + "/trustlist.txt", ignored);
        harness->program->engine.loadTrustList();
    }
    return 0;
}
