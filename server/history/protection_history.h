// The protections' events as the history keeps them: what they found, which
// autostart entries they flagged or blocked, which programs they stopped.
#pragma once

#include <optional>
#include <string>

#include "server/history/history.h"

namespace quillvarden {

// Given every event the protections send; the ones worth remembering are kept. A
// threat's record is given back, read once, for whoever else wants it.
std::optional<ThreatInfo> recordProtectionEvent(History& history, const std::string& event, const std::string& data);

}  // namespace quillvarden
