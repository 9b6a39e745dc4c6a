// The desktop services a Linux session offers the program, faked for its tests on a
// private session bus: a notification server (org.freedesktop.Notifications) and a
// status-notifier watcher (org.kde.StatusNotifierWatcher), where the tray icon
// registers. Everything they receive is written, one line each, to the log file.
//   fake_desktop_services LOGFILE
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Opened in append mode by main; every test-visible record goes through logLine.
FILE* logFile = nullptr;

// Flushing after each line lets a test read the file while this process keeps running and see
// every record at once.
void logLine(const std::string& line) {
    std::fprintf(logFile, "%s\n", line.c_str());
    std::fflush(logFile);
}

// One introspection tree holds both interfaces; onBus registers each at its own object path, and
// onCall and onGetProperty serve both.
constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="ClickLast"/>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// Pre-incremented in Notify, so the first notification gets id 1; ClickLast reports the latest id.
guint notificationId = 0;
std::string lastSender;  // who sent the last notification, and so hears of its click

// Dispatches on the method name alone, for either interface.
void onCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "GetCapabilities") {
        const gchar* capabilities[] = {"body", "actions", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "Notify") {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // Notify's arguments are app name, replaces id, icon, summary, body and so on, so children
        // 3 and 4 are the summary and body; "&s" borrows the strings from parameters.
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        std::string oneLineBody = body ? body : "";
        // Newlines become '|' so each notification stays one tab-separated line, e.g. body "a\nb"
        // is logged as "a|b".
        for (char& c : oneLineBody) c = c == '\n' ? '|' : c;
        logLine(std::string("notify\t") + (summary ? summary : "") + "\t" + oneLineBody);
        // Kept so that ClickLast sends ActionInvoked to the same sender.
        lastSender = sender ? sender : "";
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++notificationId));
    } else if (name == "ClickLast") {
        // The tests' stand-in for a user clicking the last notification.
        g_dbus_connection_emit_signal(connection, lastSender.c_str(), "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", notificationId, "default"), nullptr);
        // Logged after the signal is emitted, with the id of the last notification.
        logLine("clicked\t" + std::to_string(notificationId));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetServerInformation") {
        // Name, vendor, version and spec version.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else if (name == "RegisterStatusNotifierItem") {
        const gchar* item = nullptr;
        g_variant_get(parameters, "(&s)", &item);
        // An item names either its bus name or its object path; the sender says the rest.
        const std::string given = item ? item : "";
        // E.g. sender ":1.5" registering "/Tray" logs ":1.5" and "/Tray"; registering "org.x.Tray"
        // logs "org.x.Tray" and "/StatusNotifierItem".
        const bool isPath = !given.empty() && given[0] == '/';
        logLine(std::string("item\t") + (isPath ? sender : given) + "\t" + (isPath ? given : "/StatusNotifierItem"));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        // CloseNotification, RegisterStatusNotifierHost and any other method get an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

// A host always reports as registered, protocol version is 0, and RegisteredStatusNotifierItems,
// the only other property, is always an empty list, because registered items are only logged, not
// kept.
GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                        gpointer) {
    const std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

// No set_property handler: every property is read-only.
const GDBusInterfaceVTable kVTable = {onCall, onGetProperty, nullptr, {}};

// Called once per owned name; both calls share the session connection, so the objects must be
// registered only the first time.
void onBus(GDBusConnection* connection, const gchar*, gpointer data) {
    static bool registered = false;  // both names share one connection and its objects
    if (registered) return;
    registered = true;
    auto* info = static_cast<GDBusNodeInfo*>(data);
    // The interfaces array ends with a null pointer.
    for (GDBusInterfaceInfo** interface = info->interfaces; *interface; ++interface) {
        const char* path = std::string((*interface)->name) == "org.freedesktop.Notifications"
                               ? "/org/freedesktop/Notifications"
                               : "/StatusNotifierWatcher";
        g_dbus_connection_register_object(connection, path, *interface, &kVTable, nullptr, nullptr, nullptr);
    }
}

// Written once each name is acquired on the bus.
void onName(GDBusConnection*, const gchar* name, gpointer) { logLine(std::string("owned\t") + name); }

}  // namespace

// Exits with 2 when no log path is given or the file cannot be opened.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    logFile = std::fopen(argv[1], "a");
    if (!logFile) return 2;
    // The same node info goes as user data to both g_bus_own_name calls and lasts for the whole
    // process.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    for (const char* name : {"org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher"}) {
        g_bus_own_name(G_BUS_TYPE_SESSION, name, G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onName, nullptr, info, nullptr);
    }
    // Nothing here quits the loop, so the process keeps serving until it is stopped from outside.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
