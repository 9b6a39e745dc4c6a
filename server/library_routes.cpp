#include "server/library_routes.h"

#include "server/json_reply.h"
#include "server/library_import.h"
#include "server/library_reload.h"
#include "server/records/json_text.h"

namespace quillvarden {

nlohmann::json importAndReload(AppServices& services, const std::vector<std::string>& paths) {
    const LibraryImport imported = importLibraryFiles(paths, userRulesDirectory(services), userSignaturesDirectory(services));
    nlohmann::json copied = nlohmann::json::array();
    for (const LibraryImport::Copied& file : imported.copied) {
        copied.push_back({{"from", file.from}, {"kind", file.kind}, {"to", file.to}});
    }
    nlohmann::json refused = nlohmann::json::array();
    for (const LibraryImport::Refused& file : imported.refused) {
        refused.push_back({{"path", file.path}, {"reason", file.reason}});
    }
    const bool reload = !imported.copied.empty();
    return {{"copied", std::move(copied)},
            {"refused", std::move(refused)},
            {"reloaded", reload},
            {"summary", reload ? reloadLibraries(services) : librarySummary(*services.engine.library())}};
}

void registerLibraryRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services) {
    server.Get("/api/libraries", [services](const httplib::Request&, httplib::Response& res) {
        replyJson(res, libraryListing(*services, *services->engine.library()));
    });
    server.Post("/api/libraries/reload", [services](const httplib::Request&, httplib::Response& res) {
        nlohmann::json reply = reloadLibraries(*services);
        reply["status"] = "ok";
        replyJson(res, reply);
    });
    server.Post("/api/libraries/import", [services](const httplib::Request& req, httplib::Response& res) {
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonBody(res);
        const auto paths = body->is_object() ? body->find("paths") : body->end();
        if (!body->is_object() || paths == body->end() || !paths->is_array() || paths->empty()) {
            return replyError(res, 400, "缺少 paths");
        }
        std::vector<std::string> list;
        for (const nlohmann::json& path : *paths) {
            if (!path.is_string() || path.get<std::string>().empty()) return replyError(res, 400, "paths 中有无效的路径");
            list.push_back(path.get<std::string>());
        }
        nlohmann::json reply = importAndReload(*services, list);
        reply["status"] = reply["copied"].empty() ? "nothing" : "ok";
        replyJson(res, reply);
    });
}

}  // namespace quillvarden
