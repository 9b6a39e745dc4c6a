/*
 * Queues a document for three protection event names, and any other name returns at once. The JSON
 * text is parsed inside the closure, on the log's thread.
 */
#include "server/event_log/event_log_feeds.h"

#include "server/records/json_text.h"

namespace quillvarden {

void logProtectionEvent(EventLog& log, const std::string& event, const std::string& data) {
    if (event != "threat" && event != "protection_alert" && event != "exec_blocked") return;
    // Read on the log's own thread: the protection goes on at once.
    log.record([event, data]() -> ecs::Event {
        const auto parsed = parseJsonBody(data);
        // Text that fails to parse, or parses to something other than an object, becomes an empty
        // object, so each builder is always handed an object.
        const nlohmann::json object = parsed && parsed->is_object() ? *parsed : nlohmann::json::object();
        if (event == "threat") return ecs::detection(ThreatInfo::fromJson(object), "protection", 0);
        if (event == "protection_alert") return ecs::autostartAlert(object);
        return ecs::execBlocked(object);
    });
}

}  // namespace quillvarden
