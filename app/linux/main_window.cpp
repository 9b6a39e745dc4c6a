/*
 * Builds and drives the borderless GTK window that hosts the page in a WebKit view. The page talks
 * to the window through a script message handler registered under kBridgeName. Its text messages
 * become WindowActions for act, which minimises, maximises, hides to the tray, starts a move drag,
 * or opens a chooser whose result goes to the LocalServer. Because the window has no decorations,
 * a capture-phase press gesture and a motion handler turn the border band into resize zones.
 * maximized_ is kept current from window-state events, and both edgeAt and the maximise toggle
 * read it.
 */
#include "app/linux/main_window.h"

#include "app/closed_to_tray.h"
#include "app/picker_request.h"
#include "app/window_layout.h"
#include "server/http_server.h"

#include <string>
#include <vector>

namespace quillvarden {
namespace {

// The page posts through window.webkit.messageHandlers.quillvarden.postMessage; the same name
// selects the detailed signal connected in the constructor.
constexpr const char* kBridgeName = "quillvarden";

// GdkWindowEdge for each frame zone, -1 for the client area.
int gdkEdge(FrameZone zone) {
    // The default branch covers the client area and any other zone and gives -1, which callers
    // treat as the page's own area.
    switch (zone) {
        case FrameZone::TopLeft: return GDK_WINDOW_EDGE_NORTH_WEST;
        case FrameZone::TopRight: return GDK_WINDOW_EDGE_NORTH_EAST;
        case FrameZone::BottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case FrameZone::BottomRight: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case FrameZone::Left: return GDK_WINDOW_EDGE_WEST;
        case FrameZone::Right: return GDK_WINDOW_EDGE_EAST;
        case FrameZone::Top: return GDK_WINDOW_EDGE_NORTH;
        case FrameZone::Bottom: return GDK_WINDOW_EDGE_SOUTH;
        default: return -1;
    }
}

// Any value that is not a GDK edge, including -1, gives nullptr, so the page keeps its own cursor.
const char* cursorFor(int edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        default: return nullptr;
    }
}

// Where the pointer is now, in root coordinates, for a drag the page asked for.
bool pointerPosition(GtkWidget* widget, int& x, int& y) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    // The position is in root-window coordinates, which is what begin_move_drag and
    // begin_resize_drag take.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

}  // namespace

MainWindow::MainWindow(const std::string& address, LocalServer& server, bool hidden) : server_(server) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, kMainWindowTitle);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_default_size(window_, kMainWindowWidth, kMainWindowHeight);
    // Only the minimum size is hinted: with GDK_HINT_MIN_SIZE, GTK reads just the min fields of
    // the zeroed geometry.
    GdkGeometry minimum{};
    minimum.min_width = kMainWindowMinWidth;
    minimum.min_height = kMainWindowMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_icon_name(window_, "quillvarden");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, kBridgeName);
    g_signal_connect(content, (std::string("script-message-received::") + kBridgeName).c_str(),
                     G_CALLBACK(onScriptMessage), this);
    webView_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    // The web view holds its own reference to the manager, so this one is dropped.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(webView_);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webView_));

    // Edges resize: presses near them are taken before the page sees them.
    edgeGesture_ = gtk_gesture_multi_press_new(GTK_WIDGET(window_));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(edgeGesture_), GTK_PHASE_CAPTURE);
    // Only the primary button is watched; other buttons go straight to the page.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(edgeGesture_), GDK_BUTTON_PRIMARY);
    g_signal_connect(edgeGesture_, "pressed", G_CALLBACK(onPressed), this);
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_POINTER_MOTION_MASK);
    g_signal_connect(webView_, "motion-notify-event", G_CALLBACK(onMotion), this);
    // onDelete keeps the window alive and only hides it.
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    // Files and folders dropped on the window are scanned; the page never sees them.
    g_signal_connect(webView_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);

    webkit_web_view_load_uri(webView_, address.c_str());
    if (hidden) {
        gtk_widget_show_all(GTK_WIDGET(webView_));  // the page loads; the window waits
    } else {
        gtk_widget_show_all(GTK_WIDGET(window_));
    }
}

MainWindow::~MainWindow() {
    // The gesture holds a reference owned by this object; it is dropped before the window it is
    // attached to is destroyed.
    if (edgeGesture_) g_object_unref(edgeGesture_);
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::present() {
    // Works from every state the window can be in: hidden by Close or by a background start,
    // iconified, or behind other windows.
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

void MainWindow::tellPage(const std::string& message) {
    // The message is one of the host's own fixed words: no quoting is needed.
    const std::string script = "window.quillvardenHostMessage && window.quillvardenHostMessage('" + message + "')";
    // Runs with no callback, so the result and any script error are ignored. The guard makes it do
    // nothing when the page has not yet defined the function. A length of -1 means the script is
    // NUL-terminated.
    webkit_web_view_evaluate_javascript(webView_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::act(WindowAction action) {
    switch (action) {
        case WindowAction::Minimize: gtk_window_iconify(window_); break;
        case WindowAction::ToggleMaximize:
            // The choice comes from maximized_, which window-state events keep current, rather
            // than from asking GTK.
            if (maximized_) {
                gtk_window_unmaximize(window_);
            } else {
                gtk_window_maximize(window_);
            }
            break;
        // Same as closing through the window manager: hide, then the one-time tray notice.
        case WindowAction::Close:  // the tray keeps the program
            gtk_widget_hide(GTK_WIDGET(window_));
            tellClosedToTrayOnce(server_.hooks());
            break;
        case WindowAction::PickFolder:
        case WindowAction::PickFiles:
        case WindowAction::ImportFolder:
        // pickerRequestFor returns a value for each of these four actions, so the dereference is
        // reached only with one.
        case WindowAction::ImportFiles: pick(*pickerRequestFor(action)); break;
        case WindowAction::Drag: {
            int x = 0;
            int y = 0;
            // When no pointer device is found, no drag is begun.
            if (pointerPosition(GTK_WIDGET(window_), x, y)) {
                gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
            }
            break;
        }
    }
}

void MainWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;  // only text messages mean anything
    gchar* text = jsc_value_to_string(value);
    // When parseWindowMessage yields no action, the message is dropped.
    if (const auto action = parseWindowMessage(text ? text : "")) static_cast<MainWindow*>(self)->act(*action);
    g_free(text);
}

void MainWindow::pick(const PickerRequest& request) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), window_,
        request.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        request.acceptLabel.c_str(), "取消");
    // Multiple selection holds for folders too, so one pick can bring several paths.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    // Local-only choices guarantee that each result has a filename.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    std::vector<std::string> paths;
    // gtk_native_dialog_run blocks in a nested loop until the user accepts or cancels.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        for (GSList* item = files; item; item = item->next) {
            // Each name is copied into paths before its GLib string is freed; the list itself is
            // freed afterwards.
            paths.emplace_back(static_cast<const char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
    }
    g_object_unref(chooser);
    // Called even after a cancel; handOverPicked does nothing with an empty list.
    handOverPicked(request, paths, server_);
}

void MainWindow::onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer self) {
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;  // not files: a drag within the page is the page's
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri; ++uri) {
        // URIs that do not name local files make g_filename_from_uri fail and are skipped.
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    // A drop with no local paths is left to the web view's default handling.
    if (paths.empty()) return;
    // Taken here: the web view would otherwise open the file in place of the page.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // Success is TRUE and delete is FALSE, so the drag source keeps its files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    static_cast<MainWindow*>(self)->server_.scanOf(paths);
}

gboolean MainWindow::onDelete(GtkWidget* widget, GdkEvent*, gpointer self) {
    gtk_widget_hide(widget);  // closing hides; "退出" in the tray ends the program
    tellClosedToTrayOnce(static_cast<MainWindow*>(self)->server_.hooks());
    // TRUE stops the default handler, which would destroy the window.
    return TRUE;
}

gboolean MainWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<MainWindow*>(self)->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // FALSE lets other handlers see the event too.
    return FALSE;
}

int MainWindow::edgeAt(double x, double y) const {
    int width = 0;
    int height = 0;
    // The size is in logical units, like the gesture and motion coordinates it is compared with.
    gtk_window_get_size(window_, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    // The border is taken from resizeBorderFor at a device-pixel value and divided back by the
    // scale to logical pixels. A scale of 0 or less counts as 1. For example, at scale 2 the
    // result is resizeBorderFor(192) / 2.
    const int border = resizeBorderFor(96 * (scale > 0 ? scale : 1)) / (scale > 0 ? scale : 1);
    // The point is truncated to ints, and maximized_ goes to hitTestFrame along with it.
    return gdkEdge(hitTestFrame({0, 0, width, height}, border, static_cast<int>(x), static_cast<int>(y), maximized_));
}

void MainWindow::onPressed(GtkGestureMultiPress* gesture, gint, gdouble x, gdouble y, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    const int edge = window->edgeAt(x, y);
    if (edge < 0) {
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);  // the page's click
        return;
    }
    // Claiming the press keeps it from reaching the page before the resize begins.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    int rootX = 0;
    int rootY = 0;
    // The press gives window-relative x and y, but the resize drag needs root coordinates, so they
    // are read afresh.
    pointerPosition(GTK_WIDGET(window->window_), rootX, rootY);
    gtk_window_begin_resize_drag(window->window_, static_cast<GdkWindowEdge>(edge), GDK_BUTTON_PRIMARY, rootX, rootY,
                                 gtk_get_current_event_time());
}

gboolean MainWindow::onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    const char* name = cursorFor(window->edgeAt(event->x, event->y));
    if (!name) return FALSE;  // the page sets its own cursor
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), name);
    gdk_window_set_cursor(gdkWindow, cursor);
    // gdk_window_set_cursor keeps its own reference, so this one is released.
    if (cursor) g_object_unref(cursor);
    return FALSE;
}

}  // namespace quillvarden
