/*
 * Creates and drives the borderless main window. createMainWindow stores the LocalServer in
 * GWLP_USERDATA, where serverOf reads it back for the window procedure. The frame is removed by a
 * one-pixel DWM margin and a WM_NCCALCSIZE answer that gives the whole window to the client area;
 * WM_NCHITTEST then turns the edges into resize zones through hitTestFrame. Page actions arrive
 * through applyWindowAction, and picking files is posted as kPickMessage so the dialog runs later
 * from the message loop. Closing only hides the window; WM_DESTROY, reached through kCommandExit,
 * removes the tray icon, the web view and the server, then ends the loop.
 */
#include "app/win32/main_window.h"

#include <dwmapi.h>
#include <shellapi.h>

#include "app/closed_to_tray.h"
#include "app/win32/file_picker.h"
#include "app/win32/tray_icon.h"
#include "app/win32/web_view_host.h"
#include "app/window_layout.h"
#include "platform/win32/wide_string.h"
#include "server/http_server.h"

namespace quillvarden::win32host {

// The page asked for the file dialog (wParam 1: folders).
constexpr UINT kPickMessage = WM_APP + 40;  // wParam: the WindowAction that asked

// Null until createMainWindow succeeds.
HWND mainWindow = nullptr;
// Zero until registered; the window procedure ignores it while zero.
UINT showWindowMessage = 0;

namespace {


bool isMaximized(HWND window) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    return GetWindowPlacement(window, &placement) && placement.showCmd == SW_SHOWMAXIMIZED;
}

// GetDpiForWindow returns 0 on failure; 96 keeps the scale at 1:1.
int windowDpi(HWND window) {
    const UINT dpi = GetDpiForWindow(window);
    return dpi == 0 ? 96 : static_cast<int>(dpi);
}

LRESULT hitTest(HWND window, LPARAM lParam) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // 6 pixels at 96 DPI; at 144 DPI, MulDiv(6, 144, 96) = 9.
    const int border = MulDiv(6, windowDpi(window), 96);
    // Cast through short because screen coordinates to the left of or above the primary monitor
    // are negative.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (hitTestFrame({rect.left, rect.top, rect.right, rect.bottom}, border, x, y, isMaximized(window))) {
        case FrameZone::TopLeft: return HTTOPLEFT;
        case FrameZone::TopRight: return HTTOPRIGHT;
        case FrameZone::BottomLeft: return HTBOTTOMLEFT;
        case FrameZone::BottomRight: return HTBOTTOMRIGHT;
        case FrameZone::Left: return HTLEFT;
        case FrameZone::Right: return HTRIGHT;
        case FrameZone::Top: return HTTOP;
        case FrameZone::Bottom: return HTBOTTOM;
        default: return HTCLIENT;
    }
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A registered message's value is known only at run time, so it cannot be a case label.
    if (showWindowMessage != 0 && message == showWindowMessage) {
        bringToFront(window);
        return 0;
    }
    switch (message) {
        // Tray icon, web view and server are let go before PostQuitMessage ends the message loop.
        case WM_DESTROY:
            removeTrayIcon();
            closeWebView();
            serverOf(window).requestStop();
            PostQuitMessage(0);
            return 0;
        case WM_SIZE: resizeWebView(window); return 0;
        case kPickMessage:
            if (const auto request = pickerRequestFor(static_cast<WindowAction>(wParam))) {
                handOverPicked(*request, pickPaths(window, *request), serverOf(window));
            }
            return 0;
        case WM_CLOSE:
            ShowWindow(window, SW_HIDE);  // the program stays in the tray
            tellClosedToTrayOnce(serverOf(window).hooks());
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize.x = kMainWindowMinWidth;
            info->ptMinTrackSize.y = kMainWindowMinHeight;
            return 0;
        }
        case WM_NCCALCSIZE:
            // With wParam false, Windows asks for no client rectangle; the default handling
            // applies.
            if (!wParam) break;
            if (isMaximized(window)) {
                // A maximised window reaches past the screen by its frame: keep the page inside.
                auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
                const int padding = GetSystemMetrics(SM_CXPADDEDBORDER);
                const int dx = padding + GetSystemMetrics(SM_CXFRAME);
                const int dy = padding + GetSystemMetrics(SM_CYFRAME);
                params->rgrc[0].left += dx;
                params->rgrc[0].right -= dx;
                params->rgrc[0].top += dy;
                params->rgrc[0].bottom -= dy;
            }
            // Returning 0 with the rectangle unchanged makes the whole window client area, so no
            // caption or frame is drawn.
            return 0;
        case WM_NCHITTEST: return hitTest(window, lParam);
        case WM_COMMAND:
            if (LOWORD(wParam) == kCommandShowWindow) bringToFront(window);
            if (LOWORD(wParam) == kCommandExit) DestroyWindow(window);
            return 0;
        case kTrayCallbackMessage:
            // A click on a balloon opens the window where the alerts are.
            if (LOWORD(lParam) == NIN_BALLOONUSERCLICK) {
                bringToFront(window);
                postToPage(L"show:protection");
                return 0;
            }
            handleTrayCallback(window, lParam);
            return 0;
        default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND createMainWindow(HINSTANCE instance, LocalServer& server) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    // Falls back to the stock application icon when the resource is not found.
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kAppIconResource));
    if (!windowClass.hIcon) windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kMainWindowClassName;
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, kMainWindowClassName, platform::win32::widen(kMainWindowTitle).c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, kMainWindowWidth, kMainWindowHeight, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) return nullptr;
    // Set right after creation, so serverOf can find the server for the messages handled from here
    // on.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&server));
    mainWindow = window;
    // Extends the DWM frame one pixel into the client area at the bottom.
    const MARGINS margins{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(window, &margins);
    // Sends WM_NCCALCSIZE, after which the caption and frame are gone.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    return window;
}

LocalServer& serverOf(HWND window) {
    return *reinterpret_cast<LocalServer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void bringToFront(HWND window) {
    ShowWindow(window, SW_SHOW);
    // SW_SHOW alone does not undo a minimise, so a minimised window is restored as well.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

void applyWindowAction(HWND window, WindowAction action) {
    switch (action) {
        case WindowAction::Minimize: ShowWindow(window, SW_MINIMIZE); break;
        case WindowAction::ToggleMaximize: ShowWindow(window, isMaximized(window) ? SW_RESTORE : SW_MAXIMIZE); break;
        case WindowAction::Close: PostMessageW(window, WM_CLOSE, 0, 0); break;
        case WindowAction::PickFolder:
        case WindowAction::PickFiles:
        case WindowAction::ImportFolder:
        case WindowAction::ImportFiles:
            // Not inside the browser's message handler: a modal dialog there would hold it.
            PostMessageW(window, kPickMessage, static_cast<WPARAM>(action), 0);
            break;
        case WindowAction::Drag:
            // The page holds the mouse capture; releasing it lets the caption message start the
            // system's move loop as if the title bar had been dragged.
            ReleaseCapture();
            SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
            break;
    }
}

}  // namespace quillvarden::win32host
