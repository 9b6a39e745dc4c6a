// What the protections ask of the desktop host: a notification for the user (the
// tray balloon; a desktop notification on Linux) and the relaunch with administrator
// rights. The host installs them once its window is up; without a host (a headless
// start) notifications go nowhere and no relaunch happens.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillvarden {

class INotifier {
public:
    virtual ~INotifier() = default;
    // Any thread; must not block for long.
    virtual void showBalloon(const std::string& title, const std::string& text) = 0;
};

class HostHooks {
public:
    // Given the arguments the new copy must carry besides "--enable-autoblock" (the
    // event log's switches as they are now).
    using Relaunch = std::function<void(const std::vector<std::string>& carried)>;

    // Replaces the notifier (null removes it); safe against concurrent use.
    void installNotifier(std::shared_ptr<INotifier> notifier);
    // Shows a notification through the installed notifier, if any.
    void showBalloon(const std::string& title, const std::string& text) const;

    // Replaces the relaunch (empty removes it).
    void installElevatedRelaunch(Relaunch relaunch);
    // Asks the host to start this program again elevated with "--enable-autoblock";
    // false when no host can (then nothing happens).
    bool requestElevatedRelaunch(const std::vector<std::string>& carried) const;

private:
    mutable std::mutex mutex_;  // guards the two pointers, never a call through them
    std::shared_ptr<INotifier> notifier_;
    std::shared_ptr<const Relaunch> relaunch_;
};

}  // namespace quillvarden
