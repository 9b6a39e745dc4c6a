#include "protection/monitor_event_handler.h"

#include <thread>

#include "engine/detection_engine.h"
#include "events/event_bus.h"
#include "platform/file_attributes.h"

namespace quillvarden {

DirectoryMonitor::Callback makeMonitorEventHandler(DetectionEngine& engine, const EventBus& bus,
                                                   std::chrono::milliseconds settle) {
    return [&engine, &bus, settle](const FileEvent& event) {
        // A new name counts too: downloads and copies are written under a temporary
        // name and given their own only when complete.
        if (event.action == FileAction::Deleted) return;
        std::this_thread::sleep_for(settle);
        const platform::FileAttributes attributes = platform::fileAttributes(event.filePath);
        if (!attributes.exists || attributes.isDirectory) return;
        bus.publish(MonitoredFileChanged{event});
        for (ThreatInfo& threat : engine.scanFile(event.filePath)) {
            bus.publish(ThreatDetected{std::move(threat), FindingSource::DirectoryMonitor, 0});
        }
    };
}

}  // namespace quillvarden
