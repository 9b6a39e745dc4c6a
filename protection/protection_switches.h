// The protection switches of one run, read at every use: the control routes change
// them, the command line sets auto-block at start.
#pragma once

#include <atomic>

namespace quillvarden {

struct ProtectionSwitches {
    // Autostart protection; on at start.
    std::atomic<bool> autostartProtection{true};
    // Execution protection; on at start.
    std::atomic<bool> execProtection{true};
    // Automatic blocking of high-risk autostart entries; off unless the program was
    // started with "--enable-autoblock".
    std::atomic<bool> autoBlock{false};
};

}  // namespace quillvarden
