/*
 * Registers the two POST routes through which a user answers an autostart alert: remove deletes
 * the named value through revokeAutostartValue, with a callback that moves a file into
 * quarantineDir, and keep leaves the value in place. Both first run readEntry, which rejects bad
 * JSON, missing fields and any location outside the watched list. Both then publish an
 * AutostartEntryActed on the bus so other listeners learn the choice, and reply with the entry
 * echoed back plus a status.
 */
#include "server/autostart_routes.h"

#include <algorithm>
#include <string>

#include "engine/quarantine.h"
#include "events/event_bus.h"
#include "records/json_text.h"
#include "records/wall_clock.h"
#include "server/json_reply.h"

namespace quillvarden {
namespace {

struct EntryRequest {
    platform::AutostartLocation location;
    std::string valueName;
};

// The entry the body names, in a location the autostart protection watches: the
// routes act on what an alert showed, never on any key a local process names.
bool readEntry(const httplib::Request& req, httplib::Response& res,
               const std::vector<platform::AutostartLocation>& watched, EntryRequest& entry) {
    const auto body = parseJsonBody(req.body);
    if (!body) {
        replyInvalidJsonFixed(res);
        return false;
    }
    // Valid JSON that is not an object, such as an array or a number, gets the same 400 as missing
    // fields.
    if (!body->is_object()) {
        replyError(res, 400, "缺少 hive、keyPath 或 valueName");
        return false;
    }
    entry.location.hive = stringAt(*body, "hive");
    entry.location.keyPath = stringAt(*body, "keyPath");
    entry.valueName = stringAt(*body, "valueName");
    // An empty string counts as missing, and all three fields are needed to name a single value.
    if (entry.location.hive.empty() || entry.location.keyPath.empty() || entry.valueName.empty()) {
        replyError(res, 400, "缺少 hive、keyPath 或 valueName");
        return false;
    }
    // Only hive and keyPath must match a watched location; the value name can be any value under
    // it. A body naming a hive and key that are not in the list gets 403, even if such a value
    // exists.
    const bool known = std::any_of(watched.begin(), watched.end(), [&](const platform::AutostartLocation& location) {
        return location.hive == entry.location.hive && location.keyPath == entry.location.keyPath;
    });
    if (!known) {
        replyError(res, 403, "只能处置受自启动防护监视的位置中的启动项");
        return false;
    }
    return true;
}

nlohmann::json entryJson(const EntryRequest& entry) {
    return {{"hive", entry.location.hive}, {"keyPath", entry.location.keyPath}, {"valueName", entry.valueName}};
}

AutostartEntryActed actedOn(const EntryRequest& entry, bool removal, bool succeeded) {
    return {removal, entry.location.hive, entry.location.keyPath, entry.valueName, succeeded, nowMs()};
}

}  // namespace

void registerAutostartRoutes(httplib::Server& server, const std::vector<platform::AutostartLocation>& watched,
                             const EventBus& bus, const std::string& quarantineDir) {
    // watched and bus are captured by reference, so both must outlive the server; quarantineDir is
    // copied into the handler.
    server.Post("/api/autostart/remove", [&watched, &bus, quarantineDir](const httplib::Request& req,
                                                                          httplib::Response& res) {
        EntryRequest entry;
        if (!readEntry(req, res, watched, entry)) return;
        // Checked first so that a value already gone reports 404 rather than a failed removal.
        if (!platform::autostartValueExists(entry.location, entry.valueName)) {
            return replyError(res, 404, "这个启动项已经不存在：" + entry.valueName);
        }
        // As auto-block does: a desktop file goes into quarantine, where it can be had back.
        const bool removed = platform::revokeAutostartValue(
            entry.location, entry.valueName,
            [quarantineDir](const std::string& file) { return quarantineFileInto(file, quarantineDir); });
        // Published whether or not the removal worked; the event carries the outcome.
        bus.publish(actedOn(entry, true, removed));
        nlohmann::json data = entryJson(entry);
        data["removed"] = removed;
        data["status"] = removed ? "removed" : "failed";
        if (!removed) data["message"] = "未能移除该启动项（可能需要管理员权限）";
        replyJson(res, data);
    });

    server.Post("/api/autostart/keep", [&watched, &bus](const httplib::Request& req, httplib::Response& res) {
        EntryRequest entry;
        if (!readEntry(req, res, watched, entry)) return;
        // Keeping changes nothing, so the event is a non-removal that always succeeds.
        bus.publish(actedOn(entry, false, true));
        nlohmann::json data = entryJson(entry);
        data["status"] = "kept";
        replyJson(res, data);
    });
}

}  // namespace quillvarden
