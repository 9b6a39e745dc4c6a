/*
 * Registers the three library routes on the server, each working through the shared
 * DetectionLibraries object. The import route first checks its body, then copies the files and
 * reloads inside the request itself. This differs from LocalServer::importOf, which does the same
 * work on a detached thread.
 */
#include "server/library_routes.h"

#include "records/json_text.h"
#include "server/detection_libraries.h"
#include "server/json_reply.h"
#include "server/stream_events.h"

namespace quillvarden {

void registerLibraryRoutes(httplib::Server& server, DetectionLibraries& libraries) {
    server.Get("/api/libraries", [&libraries](const httplib::Request&, httplib::Response& res) {
        replyJson(res, libraries.listing());
    });
    server.Post("/api/libraries/reload", [&libraries](const httplib::Request&, httplib::Response& res) {
        // The reply holds the library counts returned by the reload, with "status":"ok" added.
        nlohmann::json reply = libraryCountsJson(libraries.reload());
        reply["status"] = "ok";
        replyJson(res, reply);
    });
    server.Post("/api/libraries/import", [&libraries](const httplib::Request& req, httplib::Response& res) {
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonBody(res);
        const auto paths = body->is_object() ? body->find("paths") : body->end();
        // Paths must be a non-empty array: {"paths": []} and {"paths": "a"} are both refused with
        // 400.
        if (!body->is_object() || paths == body->end() || !paths->is_array() || paths->empty()) {
            return replyError(res, 400, "缺少 paths");
        }
        std::vector<std::string> list;
        for (const nlohmann::json& path : *paths) {
            // A single bad entry, such as a number or an empty string, refuses the whole request
            // before any file is copied.
            if (!path.is_string() || path.get<std::string>().empty()) return replyError(res, 400, "paths 中有无效的路径");
            list.push_back(path.get<std::string>());
        }
        const LibraryImported imported = libraries.importAndReload(list);
        nlohmann::json reply = libraryImportJson(imported);
        // "nothing" means no file was copied; the refused paths are still reported in the reply.
        reply["status"] = imported.files.copied.empty() ? "nothing" : "ok";
        replyJson(res, reply);
    });
}

}  // namespace quillvarden
