// GET /api/health: the state of every long-lived object, read at request time.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "engine/detection_engine.h"
#include "narrator/narrator_selection.h"
#include "protection/protections.h"
#include "server/sse_hub.h"

namespace quillvarden {

// What the report reads.
struct HealthSources {
    const NarratorSelection& narration;
    const DetectionEngine& engine;
    const Protections& protections;
    const SseHub& hub;
};

nlohmann::json healthReport(const HealthSources& sources);
void registerHealthRoute(httplib::Server& server, HealthSources sources);

}  // namespace quillvarden
