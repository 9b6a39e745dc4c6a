// A real server with the program's configuration on a free loopback port.
#pragma once

#include <memory>
#include <thread>

#include <httplib.h>

#include "server/access_control.h"
#include "server/http_server.h"
#include "server/program.h"
#include "tests/support/event_stream_reader.h"
#include "tests/support/temp_dir.h"

namespace quillvarden::test {

// A program whose trust list and quarantine lie in a test's own folder, watching no
// autostart locations.
ProgramOptions optionsIn(const TempDir& dir, SseHubLimits limits = {});

class TestServer {
public:
    explicit TestServer(SseHubLimits limits = {});
    // Autostart locations default to none here: a test that watches names its own.
    explicit TestServer(ProgramOptions options);
    // With a narrator of the test's choosing (ruleMode 0: as a local model).
    TestServer(ProgramOptions options, NarratorSelection narration);
    ~TestServer();

    int port() const { return port_; }
    Program& program() { return *program_; }
    // This server's API token.
    const std::string& token() const { return policy_.token(); }
    // A client whose Host header names this server and that sends the token, as the
    // program's own page would.
    std::unique_ptr<httplib::Client> client() const;
    // The same without the token.
    std::unique_ptr<httplib::Client> clientWithoutToken() const;

private:
    std::shared_ptr<Program> program_;
    AccessPolicy policy_;
    HttpServer server_;
    std::thread thread_;
    int port_ = -1;
};

}  // namespace quillvarden::test
