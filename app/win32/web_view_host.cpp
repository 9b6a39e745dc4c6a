/*
 * Hosts the page in WebView2 in three asynchronous steps. startWebView asks for an environment;
 * its handler asks for a controller; the controller handler stores the controller and view,
 * applies settings, listens for web messages and navigates to the address. A failure at any step
 * shows a read-only notice with the address instead. Messages from the page are either the
 * dropped-files message, whose paths go to the server's scanOf, or a window action. State is kept
 * in file-scope globals used on the main thread, and resizeWebView keeps the view or notice fitted
 * to the client area.
 */
#include "app/win32/web_view_host.h"

#include "app/win32/com_handler.h"
#include "app/win32/main_window.h"
#include "app/win32/webview2_interfaces.h"
#include "app/win32/webview_loader.h"
#include "app/window_messages.h"
#include "platform/win32/wide_string.h"
#include "server/http_server.h"

#include <string>
#include <vector>

namespace quillvarden::win32host {
namespace {

using EnvironmentCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using MessageReceived =
    ComHandler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;

// Main thread only.
ICoreWebView2Controller* webViewController = nullptr;
// Holds its own reference; released in closeWebView or when a new controller replaces it.
ICoreWebView2* webView = nullptr;
// Created at most once, however many steps fail.
HWND notice = nullptr;
// Kept for the later handlers and for the notice text.
std::wstring pageAddress;

void showMissingRuntimeNotice(HWND window) {
    if (notice) return;
    const std::wstring text = L"未找到 WebView2 运行库，无法在窗口中显示界面。请在浏览器中打开：" + pageAddress;
    // A read-only edit box, so that the address can be selected and copied.
    notice =
        CreateWindowExW(0, L"EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                        0, 0, 0, 0, window, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(notice, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    // The edit box was created at zero size, so it is laid out now.
    resizeWebView(window);
}

// The paths of the files the page passed along with its message (files dropped on the
// window); a page cannot learn them itself.
std::vector<std::string> passedFilePaths(ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::vector<std::string> paths;
    ICoreWebView2WebMessageReceivedEventArgs2* args2 = nullptr;
    // The paths come only through the newer args interface; without it, no paths are returned.
    if (FAILED(args->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventArgs2, reinterpret_cast<void**>(&args2))) ||
        !args2) {
        return paths;
    }
    ICoreWebView2ObjectCollectionView* objects = nullptr;
    if (SUCCEEDED(args2->get_AdditionalObjects(&objects)) && objects) {
        UINT32 count = 0;
        objects->get_Count(&count);
        // Objects that are not files are skipped; each file adds its path.
        for (UINT32 i = 0; i < count; ++i) {
            IUnknown* object = nullptr;
            if (FAILED(objects->GetValueAtIndex(i, &object)) || !object) continue;
            ICoreWebView2File* file = nullptr;
            if (SUCCEEDED(object->QueryInterface(IID_ICoreWebView2File, reinterpret_cast<void**>(&file))) && file) {
                LPWSTR path = nullptr;
                if (SUCCEEDED(file->get_Path(&path)) && path) paths.push_back(platform::win32::narrow(path));
                CoTaskMemFree(path);
                file->Release();
            }
            object->Release();
        }
        objects->Release();
    }
    args2->Release();
    return paths;
}

HRESULT onWebMessage(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR text = nullptr;
    // A message that is not a string cannot be read as one and is ignored.
    if (!args || FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
    const std::string message = platform::win32::narrow(text);
    CoTaskMemFree(text);
    // Checked before window actions; the message text alone carries no paths.
    if (message == kDroppedFilesMessage) {
        const std::vector<std::string> paths = passedFilePaths(args);
        // Ignored when no paths came with the message or when the window does not exist yet.
        if (!paths.empty() && mainWindow) serverOf(mainWindow).scanOf(paths);
        return S_OK;
    }
    // A message that is not a known window action is ignored.
    if (const auto action = parseWindowMessage(message)) applyWindowAction(mainWindow, *action);
    return S_OK;
}

void applySettings(ICoreWebView2* view) {
    ICoreWebView2Settings* settings = nullptr;
    if (FAILED(view->get_Settings(&settings)) || !settings) return;
    settings->put_IsScriptEnabled(TRUE);
    // Browser dialogs, developer tools, status bar and context menus are turned off, so the page
    // is the only interface.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    ICoreWebView2Settings3* settings3 = nullptr;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&settings3))) &&
        settings3) {
        // Turns off the browser's own key shortcuts, such as reload.
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        settings3->Release();
    }
    settings->Release();
}

HRESULT onControllerCreated(HWND window, HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        showMissingRuntimeNotice(window);
        return result;
    }
    // The handler's controller is only lent to it, so it is AddRef'd to be kept, and any earlier
    // one is released first.
    if (webViewController) webViewController->Release();
    webViewController = controller;
    webViewController->AddRef();
    if (webView) webView->Release();
    webView = nullptr;
    webViewController->get_CoreWebView2(&webView);
    resizeWebView(window);
    // Without a view, the bounds are set but nothing is loaded.
    if (!webView) return S_OK;
    applySettings(webView);
    EventRegistrationToken token{};
    ICoreWebView2WebMessageReceivedEventHandler* handler = MessageReceived::create(onWebMessage);
    webView->add_WebMessageReceived(handler, &token);
    // add_WebMessageReceived keeps its own reference to the handler, so this one is let go.
    handler->Release();
    webView->Navigate(pageAddress.c_str());
    return S_OK;
}

HRESULT onEnvironmentCreated(HWND window, HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        showMissingRuntimeNotice(window);
        return result;
    }
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler =
        ControllerCompleted::create([window](HRESULT created, ICoreWebView2Controller* controller) {
            return onControllerCreated(window, created, controller);
        });
    const HRESULT started = environment->CreateCoreWebView2Controller(window, handler);
    handler->Release();
    // The failure is shown as the notice; the callback itself still returns S_OK.
    if (FAILED(started)) showMissingRuntimeNotice(window);
    return S_OK;
}

}  // namespace

void startWebView(HWND window, const std::wstring& address) {
    pageAddress = address;
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler =
        EnvironmentCompleted::create([window](HRESULT result, ICoreWebView2Environment* environment) {
            return onEnvironmentCreated(window, result, environment);
        });
    // When the request cannot even start, the notice is shown at once; the handler is released
    // either way.
    if (!createWebViewEnvironment(handler)) showMissingRuntimeNotice(window);
    handler->Release();
}

void resizeWebView(HWND window) {
    RECT bounds{};
    GetClientRect(window, &bounds);
    if (webViewController) webViewController->put_Bounds(bounds);
    if (notice) {
        // Example: an 800×600 client area gives a 752×552 notice at (24, 24).
        const int margin = 24;
        MoveWindow(notice, margin, margin, bounds.right - 2 * margin, bounds.bottom - 2 * margin, TRUE);
    }
}

void closeWebView() {
    if (webView) webView->Release();
    webView = nullptr;
    if (webViewController) {
        // Close is called before the last release to shut the browser down.
        webViewController->Close();
        webViewController->Release();
    }
    webViewController = nullptr;
}

void postToPage(const std::wstring& message) {
    // Messages sent before the view exists are dropped.
    if (webView) webView->PostWebMessageAsString(message.c_str());
}

}  // namespace quillvarden::win32host
