// POST /api/monitor, /api/protection and /api/exec-protection with their GET status
// routes: the user's switches of the three real-time protections.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

namespace quillvarden {

class EventBus;
class HostHooks;
class Protections;

struct ProtectionRouteHooks {
    // Whether this process runs elevated (auto-block needs it).
    std::function<bool()> isElevated;
    // Where an elevated relaunch is asked for, and what the new copy must carry.
    std::shared_ptr<const HostHooks> host;
    std::function<std::vector<std::string>()> relaunchArguments;
};

void registerProtectionRoutes(httplib::Server& server, Protections& protections, const EventBus& bus,
                              ProtectionRouteHooks hooks);

}  // namespace quillvarden
