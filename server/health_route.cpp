#include "server/health_route.h"

#include "platform/heap_memory.h"
#include "protection/protection_switches.h"
#include "server/json_reply.h"

namespace quillvarden {

nlohmann::json healthReport(AppServices& services) {
    const bool ruleMode = services.narration.ruleMode != 0;
    // One library for all three counts, though a reload may put another in place now.
    const std::shared_ptr<const DetectionLibrary> library = services.engine.library();
    return {{"aiEngine", services.narration.narrator ? services.narration.narrator->name() : std::string()},
            {"aiMode", ruleMode ? "rule" : "ai"},
            {"aiModeCn", ruleMode ? "规则降级模式（无模型）" : "AI 模式（本地大模型）"},
            {"app", "Quillvarden Antivirus"},
            // What the detection library holds, for the overview.
            {"library",
             {{"hashes", library->signatures.size()},
              {"rules", library->rules.ruleCount()},
              {"skippedRules", library->skippedRules().size()}}},
            {"execProtection", execProtectionEnabled.load() && services.processMonitor.isRunning()},
            // How much memory the program holds, for the curious and for soak tests.
            {"memoryBytes", platform::residentMemoryBytes()},
            {"modelName", services.narration.modelName},
            {"monitoring", services.directoryMonitor.isRunning()},
            {"protection", protectionEnabled.load() && services.registryMonitor.isRunning()},
            {"scanning", services.engine.isScanning()},
            {"sseClients", services.hub.clientCount()},
            {"status", "ok"}};
}

void registerHealthRoute(httplib::Server& server, const std::shared_ptr<AppServices>& services) {
    server.Get("/api/health", [services](const httplib::Request&, httplib::Response& res) {
        replyJson(res, healthReport(*services));
    });
}

}  // namespace quillvarden
