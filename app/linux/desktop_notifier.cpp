#include "app/linux/desktop_notifier.h"

#include <libnotify/notify.h>

#include <utility>

#include "app/linux/app_icon.h"

namespace quillvarden {
namespace {

struct PendingNotification {
    std::string title;
    std::string text;
    const std::function<void()>* onClicked;
};

void clicked(NotifyNotification*, char*, gpointer onClicked) {
    const auto* action = static_cast<const std::function<void()>*>(onClicked);
    if (action && *action) (*action)();
}

// The notification lives until the service closes it, so that a click still finds it.
void closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

gboolean showOnMainLoop(gpointer data) {
    auto* pending = static_cast<PendingNotification*>(data);
    const std::string icon = appIconFile();
    NotifyNotification* notification =
        notify_notification_new(pending->title.c_str(), pending->text.c_str(), icon.empty() ? nullptr : icon.c_str());
    notify_notification_set_timeout(notification, 10000);
    notify_notification_set_urgency(notification, NOTIFY_URGENCY_CRITICAL);
    // "default": a click on the notification itself opens the window at the alerts.
    notify_notification_add_action(notification, "default", "打开", clicked,
                                   const_cast<std::function<void()>*>(pending->onClicked), nullptr);
    g_signal_connect(notification, "closed", G_CALLBACK(closed), nullptr);
    if (!notify_notification_show(notification, nullptr)) g_object_unref(notification);  // no service: nothing to do
    delete pending;
    return G_SOURCE_REMOVE;
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::function<void()> onClicked) : onClicked_(std::move(onClicked)) {
    notify_init("羽岚 Quillvarden");
}

DesktopNotifier::~DesktopNotifier() { notify_uninit(); }

void DesktopNotifier::showBalloon(const std::string& title, const std::string& text) {
    g_idle_add(showOnMainLoop, new PendingNotification{title, text, &onClicked_});
}

}  // namespace quillvarden
