/*
 * Keeps the host's notifier and elevated relaunch behind one mutex. Each call copies the shared
 * pointer under the lock and calls through the copy after releasing it, so a replacement or
 * removal during a call leaves the running call its own reference.
 */
#include "protection/host_hooks.h"

namespace quillvarden {

void HostHooks::installNotifier(std::shared_ptr<INotifier> notifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    notifier_ = std::move(notifier);
}

void HostHooks::showBalloon(const std::string& title, const std::string& text) const {
    std::shared_ptr<INotifier> notifier;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notifier = notifier_;
    }
    // Called without the lock, so that a slow notifier holds nobody up.
    if (notifier) notifier->showBalloon(title, text);
}

void HostHooks::installElevatedRelaunch(Relaunch relaunch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty function is stored as null, so requestElevatedRelaunch reports false for it as
    // well.
    relaunch_ = relaunch ? std::make_shared<const Relaunch>(std::move(relaunch)) : nullptr;
}

bool HostHooks::requestElevatedRelaunch(const std::vector<std::string>& carried) const {
    std::shared_ptr<const Relaunch> relaunch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        relaunch = relaunch_;
    }
    if (!relaunch) return false;
    (*relaunch)(carried);
    return true;
}

}  // namespace quillvarden
