// What the history keeps of the program's events: scans, detections, actions on files
// and settings, the protections' alerts and blocks, library reloads.
#pragma once

#include "events/program_events.h"

namespace quillvarden {

class History;

// The history's part of one event.
void recordInHistory(History& history, const ProgramEvent& event);

}  // namespace quillvarden
