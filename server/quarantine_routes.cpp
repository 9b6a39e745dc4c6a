/*
 * Exposes the quarantine folder over HTTP: a listing, restore to the original location, and
 * permanent purge. Both POSTs check the body's name with readName and call the vault function.
 * They publish a FileActed event whether or not the action succeeded, and only then reply;
 * replyOutcome turns a failure into a status code. Each route captures the folder path by value
 * and the bus by reference.
 */
#include "server/quarantine_routes.h"

#include <string>

#include "engine/quarantine_vault.h"
#include "events/event_bus.h"
#include "records/json_text.h"
#include "records/wall_clock.h"
#include "server/json_reply.h"

namespace quillvarden {
namespace {

using nlohmann::json;

// The body's "name", or a reply that says why there is none to act on.
bool readName(const httplib::Request& req, httplib::Response& res, std::string& name) {
    // Checks run in order: valid JSON, a non-empty name, then isQuarantineName. Each failure
    // writes its own reply, so a caller only returns on false.
    const auto body = parseJsonBody(req.body);
    if (!body) {
        replyInvalidJsonFixed(res);
        return false;
    }
    name = body->value("name", std::string());
    if (name.empty()) {
        replyError(res, 400, "缺少 name");
        return false;
    }
    if (!isQuarantineName(name)) {
        replyError(res, 400, "无效的隔离文件名：" + name);
        return false;
    }
    return true;
}

void replyOutcome(httplib::Response& res, QuarantineOutcome outcome, const std::string& name,
                  const std::string& originalPath) {
    // NotFound gives 404, NoRecord 422, TargetExists 409 and InvalidName 400; any other outcome
    // reaching here gives 500.
    switch (outcome) {
        case QuarantineOutcome::NotFound: return replyError(res, 404, "隔离区中没有这个文件：" + name);
        case QuarantineOutcome::NoRecord:
            return replyError(res, 422, "没有这个文件的原始位置记录，无法恢复（可以永久删除）：" + name);
        case QuarantineOutcome::TargetExists:
            return replyError(res, 409, "原位置已有同名文件，为免覆盖未恢复：" + originalPath);
        case QuarantineOutcome::InvalidName: return replyError(res, 400, "无效的隔离文件名：" + name);
        default: return replyError(res, 500, "操作失败：" + name);
    }
}

}  // namespace

void registerQuarantineRoutes(httplib::Server& server, const EventBus& bus, const std::string& quarantineDir) {
    server.Get("/api/quarantine", [quarantineDir](const httplib::Request&, httplib::Response& res) {
        json items = json::array();
        for (const QuarantineEntry& entry : listQuarantine(quarantineDir)) {
            items.push_back({{"name", entry.name},
                             {"originalPath", entry.originalPath},
                             {"quarantinedAtMs", entry.quarantinedAtMs},
                             {"size", entry.size}});
        }
        // count is the number of items in this reply.
        replyJson(res, {{"count", items.size()}, {"items", items}});
    });

    server.Post("/api/quarantine/restore", [&bus, quarantineDir](const httplib::Request& req, httplib::Response& res) {
        std::string name;
        if (!readName(req, res, name)) return;
        std::string originalPath;
        // originalPath is filled in by the restore and may stay empty, as when there is no record
        // of the original location.
        const QuarantineOutcome outcome = restoreFromQuarantine(quarantineDir, name, originalPath);
        const bool done = outcome == QuarantineOutcome::Done;
        FileActed acted;
        acted.kind = FileActionKind::Restore;
        // Without an original path, the event's path falls back to the quarantine name.
        acted.path = originalPath.empty() ? name : originalPath;
        acted.succeeded = done;
        acted.quarantineName = name;
        acted.originalPath = originalPath;
        acted.atMs = nowMs();
        // Published before the reply and for failed attempts too, so subscribers see every restore
        // attempt with its result.
        bus.publish(acted);
        if (!done) return replyOutcome(res, outcome, name, originalPath);
        replyJson(res, {{"name", name}, {"originalPath", originalPath}, {"status", "restored"}});
    });

    server.Post("/api/quarantine/purge", [&bus, quarantineDir](const httplib::Request& req, httplib::Response& res) {
        std::string name;
        if (!readName(req, res, name)) return;
        const QuarantineOutcome outcome = purgeFromQuarantine(quarantineDir, name);
        FileActed acted;
        acted.kind = FileActionKind::Purge;
        // A purge has no original path, so the event's path is the quarantine name.
        acted.path = name;
        acted.succeeded = outcome == QuarantineOutcome::Done;
        acted.quarantineName = name;
        acted.atMs = nowMs();
        bus.publish(acted);
        if (outcome != QuarantineOutcome::Done) return replyOutcome(res, outcome, name, {});
        replyJson(res, {{"name", name}, {"status", "purged"}});
    });
}

}  // namespace quillvarden
