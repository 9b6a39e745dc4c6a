/*
 * Runs the Linux desktop mode. It claims the single-instance lock, starts the local server on its
 * own thread, shows the web window and tray icon, and runs the GTK main loop until the tray's
 * quit, SIGINT or SIGTERM. Other threads reach the window only by queuing idle callbacks, which
 * read the shared shownWindow pointer on the main loop. After gtk_main returns, teardown runs in a
 * set order: hooks are cleared, then the window is destroyed, the server is stopped and the
 * instance lock is released.
 */
#include "app/linux/desktop_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <memory>
#include <string>

#include "app/console_runner.h"
#include "app/linux/desktop_notifier.h"
#include "app/linux/elevated_relaunch.h"
#include "app/linux/main_window.h"
#include "app/linux/single_instance.h"
#include "app/linux/tray_icon.h"
#include "app/server_thread.h"
#include "platform/console.h"
#include "protection/host_hooks.h"
#include "server/api_token.h"

namespace quillvarden {
namespace {

// Set only while the window exists, so the idle and notifier callbacks find nullptr after teardown
// and do nothing.
MainWindow* shownWindow = nullptr;  // main thread only

// Returning G_SOURCE_REMOVE makes each queued request run once.
gboolean presentWindow(gpointer) {
    if (shownWindow) shownWindow->present();
    return G_SOURCE_REMOVE;
}

gboolean quitMainLoop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void showStartupError(const std::string& text) {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "羽岚 Quillvarden");
    // gtk_dialog_run blocks in its own loop until the dialog is closed; gtk_main has not started
    // yet.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace

int runDesktopHost(const CommandLine& line) {
    if (!gtk_init_check(nullptr, nullptr)) return runHeadless(serveOptionsFor(line));  // no display after all

    // Shared with the relaunch thread, which may outlive this function.
    auto instance = std::make_shared<SingleInstance>();
    // g_idle_add queues the show onto the GTK main loop, whichever thread calls askToShow.
    const auto askToShow = [] { g_idle_add(presentWindow, nullptr); };
    // Exit codes: 0 when a running copy answered, 3 when one holds the lock but gave no answer, 1
    // further down when the port cannot be bound.
    switch (instance->claim(askToShow)) {
        case SingleInstance::Claim::First: break;
        case SingleInstance::Claim::OtherAnswered: return 0;
        case SingleInstance::Claim::OtherSilent:
            platform::writeErrLine(
                "[羽岚 Quillvarden] 已有一个羽岚实例在运行，但它没有响应。请稍后再试，或结束那个进程后重新启动。");
            return 3;
    }

    ServerThread server;
    ServeOptions options = serveOptionsFor(line);
    options.announceTokenAddress = false;  // the window carries the token
    if (!server.start(options)) {
        reportPortTaken();
        showStartupError("无法启动本地服务：127.0.0.1:" + std::to_string(kListenPort) +
                         " 已被其他程序占用或无权绑定。请关闭占用该端口的程序后重新启动羽岚。");
        return 1;
    }

    auto window = std::make_unique<MainWindow>(pageAddressWithToken(kListenHost, kListenPort, processApiToken()),
                                               *server.server(), line.background);
    shownWindow = window.get();
    HostHooks& hooks = server.server()->hooks();
    // Quit ends gtk_main, which leads into the teardown below.
    TrayIcon tray([] { presentWindow(nullptr); }, [] { gtk_main_quit(); });
    // A click on a notification opens the window where the alerts are.
    hooks.installNotifier(std::make_shared<DesktopNotifier>([] {
        if (!shownWindow) return;
        shownWindow->present();
        shownWindow->tellPage("show:protection");
    }));
    // The relaunch thread ends this copy by queuing quitMainLoop rather than calling gtk_main_quit
    // itself; if the relaunch fails, it reclaims the lock with the same askToShow.
    hooks.installElevatedRelaunch([instance, askToShow](const std::vector<std::string>& carried) {
        startElevatedRelaunch(
            instance, carried, [] { g_idle_add(quitMainLoop, nullptr); }, askToShow);
    });
    g_unix_signal_add(SIGINT, quitMainLoop, nullptr);
    g_unix_signal_add(SIGTERM, quitMainLoop, nullptr);

    gtk_main();

    // Hooks are cleared before the window is destroyed and the server is stopped.
    hooks.installElevatedRelaunch(nullptr);
    hooks.installNotifier(nullptr);
    shownWindow = nullptr;
    window.reset();
    server.stop();  // frees the port and removes the token file
    // The lock is released last, so another copy cannot take it while this one still holds the
    // port.
    instance->release();
    platform::writeOutLine("[羽岚 Quillvarden] 服务已停止。");
    return 0;
}

}  // namespace quillvarden
