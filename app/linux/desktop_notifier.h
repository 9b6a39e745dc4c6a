// Protection alerts as desktop notifications (libnotify), the tray balloon's
// counterpart: the same title and text.
#pragma once

#include <functional>

#include "protection/host_hooks.h"

namespace quillvarden {

class DesktopNotifier : public INotifier {
public:
    // onClicked: run on the main loop when a notification is clicked.
    explicit DesktopNotifier(std::function<void()> onClicked = {});
    ~DesktopNotifier() override;
    // From any thread: the notification is sent from the main loop.
    void showBalloon(const std::string& title, const std::string& text) override;

private:
    std::function<void()> onClicked_;
};

}  // namespace quillvarden
