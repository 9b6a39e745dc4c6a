/*
 * Shows the closed-to-tray balloon at most once per process; the atomic exchange lets only the
 * first caller, on any thread, through.
 */
#include "app/closed_to_tray.h"

#include <atomic>

#include "protection/host_hooks.h"

namespace quillvarden {

void tellClosedToTrayOnce(const HostHooks& hooks) {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    hooks.showBalloon(kClosedToTrayTitle, kClosedToTrayText);
}

}  // namespace quillvarden
