// GET, POST and DELETE /api/trust, and POST /api/trust/check.
#pragma once

#include <httplib.h>

namespace quillvarden {

class DetectionEngine;
class EventBus;

void registerTrustRoutes(httplib::Server& server, DetectionEngine& engine, const EventBus& bus);

}  // namespace quillvarden
