/*
 * Runs a real HTTP server for tests over a Program built from test options, on a loopback port
 * picked at bind time and served from its own thread. The constructor builds the program, makes an
 * access policy with a fresh token and port 0, configures and binds the server, writes the bound
 * port into the policy, then starts listening and waits until the server runs. The destructor
 * undoes this in reverse, and the client helpers build httplib clients aimed at that port.
 */
#include "tests/support/test_server.h"

#include <chrono>
#include <stdexcept>

#include "server/api_token.h"
#include "server/http_server.h"

namespace quillvarden::test {

namespace {
// Autostart locations are emptied so the program watches none of them.
ProgramOptions quietOptions(SseHubLimits limits) {
    ProgramOptions options;
    options.hubLimits = limits;
    options.autostartLocations = {};
    return options;
}
}  // namespace

ProgramOptions optionsIn(const TempDir& dir, SseHubLimits limits) {
    ProgramOptions options = quietOptions(limits);
    options.engine.trustListFile = TempDir::toUtf8(dir.path() / "trustlist.txt");
    options.quarantineDir = TempDir::toUtf8(dir.path() / "quarantine");
    return options;
}

TestServer::TestServer(SseHubLimits limits) : TestServer(quietOptions(limits)) {}

TestServer::TestServer(ProgramOptions options) : TestServer(std::move(options), templateNarration()) {}

// The policy starts with port 0 because the port is known only after binding; setPort fills it in
// below.
TestServer::TestServer(ProgramOptions options, NarratorSelection narration)
    : program_(makeProgram(std::move(options), std::move(narration))), policy_(0, generateApiToken()) {
    configureServer(server_, *program_, policy_);
    port_ = server_.bindToAnyPort("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test port");
    policy_.setPort(port_);
    // The constructor then spins until is_running, so a client made right after construction finds
    // the server listening.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Order: the hub's streams close before the server stops, the listen thread is joined, and only
// then is the program shut down.
TestServer::~TestServer() {
    program_->hub.closeAll();
    server_.stop();
    thread_.join();
    program_->shutdown();
}

// 5 s to connect and 20 s to read, so a stuck request fails the test instead of hanging it.
std::unique_ptr<httplib::Client> TestServer::clientWithoutToken() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_connection_timeout(5);
    client->set_read_timeout(20);
    return client;
}

std::unique_ptr<httplib::Client> TestServer::client() const {
    auto client = clientWithoutToken();
    client->set_default_headers({{kApiTokenHeader, token()}});
    return client;
}

}  // namespace quillvarden::test
