// The protections' events as the history keeps them: what they found, which
// autostart entries they flagged or blocked, which programs they stopped.
#pragma once

#include <string>

#include "server/history/history.h"

namespace quillvarden {

// Given every event the protections send; the ones worth remembering are kept.
void recordProtectionEvent(History& history, const std::string& event, const std::string& data);

}  // namespace quillvarden
