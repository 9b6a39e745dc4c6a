#include "server/health_route.h"

#include "platform/heap_memory.h"
#include "server/json_reply.h"

namespace quillvarden {

nlohmann::json healthReport(const HealthSources& sources) {
    const bool ruleMode = sources.narration.ruleMode != 0;
    // One library for all three counts, though a reload may put another in place now.
    const std::shared_ptr<const DetectionLibrary> library = sources.engine.library();
    return {{"aiEngine", sources.narration.narrator ? sources.narration.narrator->name() : std::string()},
            {"aiMode", ruleMode ? "rule" : "ai"},
            {"aiModeCn", ruleMode ? "规则降级模式（无模型）" : "AI 模式（本地大模型）"},
            {"app", "Quillvarden Antivirus"},
            // What the detection library holds, for the overview.
            {"library",
             {{"hashes", library->signatures.size()},
              {"rules", library->rules.ruleCount()},
              {"skippedRules", library->skippedRules().size()}}},
            {"execProtection", sources.protections.execRunning()},
            // How much memory the program holds, for the curious and for soak tests.
            {"memoryBytes", platform::residentMemoryBytes()},
            {"modelName", sources.narration.modelName},
            {"monitoring", sources.protections.watching()},
            {"protection", sources.protections.autostartRunning()},
            {"scanning", sources.engine.isScanning()},
            {"sseClients", sources.hub.clientCount()},
            {"status", "ok"}};
}

void registerHealthRoute(httplib::Server& server, HealthSources sources) {
    server.Get("/api/health", [sources](const httplib::Request&, httplib::Response& res) {
        replyJson(res, healthReport(sources));
    });
}

}  // namespace quillvarden
