// The handler the server installs on the directory monitor: announces each new or
// written program file and scans it at once.
#pragma once

#include <chrono>

#include "protection/directory_monitor.h"

namespace quillvarden {

class DetectionEngine;
class EventBus;

// settle: the pause that lets the writer finish before the file is read.
DirectoryMonitor::Callback makeMonitorEventHandler(DetectionEngine& engine, const EventBus& bus,
                                                   std::chrono::milliseconds settle = std::chrono::milliseconds(200));

}  // namespace quillvarden
