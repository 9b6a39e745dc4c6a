// The borderless main window showing the web interface in WebKitGTK. The page draws
// its own title bar and asks the window to minimise, maximise, hide or move through
// a script message handler; the window keeps its edges resizable.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/picker_request.h"
#include "app/window_messages.h"

namespace quillvarden {

class LocalServer;

class MainWindow {
public:
    // address: the page, with the API token in its fragment. server: where what is
    // picked or dropped on the window goes; it outlives the window.
    // hidden: made but not shown (a start in the background); present() shows it.
    MainWindow(const std::string& address, LocalServer& server, bool hidden = false);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void present();  // shows, restores and raises it
    // A message to the page ("show:protection"), as the Windows host posts one.
    void tellPage(const std::string& message);
    void act(WindowAction action);
    GtkWindow* window() const { return window_; }

private:
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void onPressed(GtkGestureMultiPress* gesture, gint presses, gdouble x, gdouble y, gpointer self);
    static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                   guint info, guint time, gpointer self);
    // The system's chooser for a folder or files; what is chosen is scanned.
    // The system's picker; what was chosen is scanned, or imported into the libraries.
    void pick(const PickerRequest& request);

    // The frame zone under a point in window coordinates.
    int edgeAt(double x, double y) const;

    LocalServer& server_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* webView_ = nullptr;
    GtkGesture* edgeGesture_ = nullptr;
    bool maximized_ = false;
};

}  // namespace quillvarden
