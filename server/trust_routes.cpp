/*
 * Serves the detection engine's trust list: reading it, adding or removing a folder, and checking
 * a path before it is added. Adds and removes share one handler. It changes the engine, publishes
 * a TrustChanged event with the resulting status and replies with the whole list after the change.
 * The check route only inspects the path on disk and changes nothing.
 */
#include "server/trust_routes.h"

#include <cctype>
#include <string>

#include "engine/detection_engine.h"
#include "events/event_bus.h"
#include "platform/file_attributes.h"
#include "platform/process_paths.h"
#include "records/json_text.h"
#include "records/wall_clock.h"
#include "server/json_reply.h"

namespace quillvarden {
namespace {

nlohmann::json trustedDirs(const DetectionEngine& engine) { return engine.listTrustedDirs(); }

// POST adds, DELETE removes; both answer with the list after the change.
httplib::Server::Handler trustChangeHandler(DetectionEngine& engine, const EventBus& bus, bool add) {
    return [&engine, &bus, add](const httplib::Request& req, httplib::Response& res) {
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonFixed(res);
        const std::string path = body->value("path", std::string());
        if (path.empty()) return replyError(res, 400, "缺少 path");
        // An add counts as ok only when the engine reports 1; any other result answers exists. A
        // remove that finds nothing answers notfound. The event is published for every outcome.
        const char* status = add ? (engine.addTrustedDir(path) == 1 ? "ok" : "exists")
                                 : (engine.removeTrustedDir(path) ? "ok" : "notfound");
        bus.publish(TrustChanged{add, path, status, nowMs()});
        replyJson(res, {{"dirs", trustedDirs(engine)}, {"path", path}, {"status", status}});
    };
}

// Written out in full: a drive or a share on Windows, from the root elsewhere.
bool looksAbsolute(const std::string& path) {
    if (platform::kPathSeparator == '/') return !path.empty() && path.front() == '/';
    // Here a path is absolute with a drive letter, colon and separator, as C:\x or C:/x, or as a
    // share starting with two backslashes; C:x is not absolute.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    return drive || path.rfind("\\\\", 0) == 0;
}

}  // namespace

void registerTrustRoutes(httplib::Server& server, DetectionEngine& engine, const EventBus& bus) {
    server.Get("/api/trust", [&engine](const httplib::Request&, httplib::Response& res) {
        const nlohmann::json dirs = trustedDirs(engine);
        replyJson(res, {{"count", dirs.size()}, {"dirs", dirs}});
    });
    server.Post("/api/trust", trustChangeHandler(engine, bus, true));
    // What the page asks before adding: a folder that is not there, a relative path
    // or a file would trust something other than the user meant.
    server.Post("/api/trust/check", [](const httplib::Request& req, httplib::Response& res) {
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonFixed(res);
        // Each check is done before the string is read, so a body that is not an object, or whose
        // path is missing, not a string or empty, gets 400 instead of a JSON type error.
        const auto path = body->is_object() ? body->find("path") : body->end();
        if (!body->is_object() || path == body->end() || !path->is_string() || path->get<std::string>().empty()) {
            return replyError(res, 400, "缺少 path");
        }
        const std::string text = path->get<std::string>();
        const platform::FileAttributes attributes = platform::fileAttributes(text);
        replyJson(res, {{"absolute", looksAbsolute(text)},
                        {"exists", attributes.exists},
                        {"isDirectory", attributes.exists && attributes.isDirectory},
                        {"path", text}});
    });
    server.Delete("/api/trust", trustChangeHandler(engine, bus, false));
}

}  // namespace quillvarden
