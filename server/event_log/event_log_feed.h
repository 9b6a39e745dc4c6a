// What the event log writes of the program's events, one ECS document each: scans and
// detections, actions on files, trust and switch changes, the protections' alerts and
// blocks, library reloads.
#pragma once

#include "events/program_events.h"

namespace quillvarden {

class EventLog;

// The log's part of one event. The document is built on the log's own thread: the
// publisher goes on at once.
void recordInEventLog(EventLog& log, const ProgramEvent& event);

}  // namespace quillvarden
