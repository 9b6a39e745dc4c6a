// A stand-in for the WebView2 runtime, for the desktop tests under Wine (which has
// none): a WebView2Loader.dll that implements the interfaces the window uses, writes
// every call that matters into fake-webview.log beside itself, and delivers the page
// messages listed in fake-webview-messages.txt (one a line; "json:" before a line
// sends it as a non-string message), as if the page had posted them.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/win32/webview2_interfaces.h"

namespace {

// Finds the folder of this DLL rather than of the program that loaded it: asking for the module
// that contains the address of this very function yields the DLL's own handle, and
// UNCHANGED_REFCOUNT keeps the lookup from adding a reference to it. Everything before the last
// backslash is kept, so "C:\t\WebView2Loader.dll" gives "C:\t". If there is no backslash at all,
// find_last_of returns npos and substr keeps the whole path.
std::wstring moduleFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleFolder), &self);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// Converts in two passes. Because the length is -1, the first call counts the terminating null
// too, so the string is sized one less. The second call's null lands on the string's own
// terminator slot. For L"ab" the count is 3 and the result holds 2 bytes; an empty input gives a
// count of 1 and skips the second call.
std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

// The same two-pass conversion in the other direction, with counts in wchar_t rather than bytes.
std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    return out;
}

// Opens, appends one line and closes on every call, so each line is on disk at once and the tests
// can read the log while the program still runs. Binary mode keeps "\n" from becoming "\r\n". If
// the file cannot be opened, the line is dropped without any error.
void log(const std::string& line) {
    FILE* out = _wfopen((moduleFolder() + L"\\fake-webview.log").c_str(), L"ab");
    if (!out) return;
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
}

// Reads the whole file on each call and splits it on '\n', dropping one trailing '\r' so CRLF and
// LF files give the same lines. A missing file gives an empty list. Only lines ended by a newline
// are returned: "a\r\nb\nc" yields "a" and "b", and "c" is left out. The caller counts the lines
// it has already handled, so the file must only ever be appended to, never edited.
std::vector<std::string> readLines(const std::wstring& path) {
    std::vector<std::string> lines;
    FILE* in = _wfopen(path.c_str(), L"rb");
    if (!in) return lines;
    std::string text;
    char buffer[4096];
    // Reads 4096-byte blocks until fread returns 0, at end of file or on a read error.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
    std::fclose(in);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written waits for the next round
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Strings handed out through COM out-parameters are allocated with CoTaskMemAlloc so the caller
// can free them with CoTaskMemFree. One extra wchar_t is allocated for the terminator. If the
// allocation fails, the caller receives null while the getter still returns S_OK.
LPWSTR copyForCaller(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) wcscpy(copy, text.c_str());
    return copy;
}

// Shared IUnknown for every object here. It answers for IUnknown, for the one interface id given
// at construction and for any id a subclass admits through extraInterface. Each match returns the
// same Interface pointer, so an extra id is right only when it names Interface itself or one of
// its bases.
template <typename Interface>
class Unknown : public Interface {
public:
    explicit Unknown(const GUID& id) : id_(id) {}
    // Virtual so that the delete in Release runs the subclass destructor, which for WebView
    // releases its handler and for Controller releases its view.
    virtual ~Unknown() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, id_) || extraInterface(id)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The result is taken from the decrement itself, because once the count reaches zero the
    // object, and its counter with it, is already deleted.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // By default only IUnknown and the constructor's id are answered; subclasses override this to
    // admit newer interface ids under the same pointer.
    virtual bool extraInterface(REFIID) const { return false; }

private:
    GUID id_;
    // Starts at 1: whoever creates an object owns that first reference. It must either hand the
    // object out through an out-parameter, as the getters do, or Release it after passing it to a
    // handler, as the creators and the timer do.
    std::atomic<ULONG> references_{1};
};

// A DOM File the page passed along, with its place on disk.
class PassedFile final : public Unknown<ICoreWebView2File> {
public:
    explicit PassedFile(std::wstring path) : Unknown(IID_ICoreWebView2File), path_(std::move(path)) {}
    // Each call returns a fresh copy of the path that the caller owns and frees.
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override {
        *path = copyForCaller(path_);
        return S_OK;
    }

private:
    std::wstring path_;
};

// The files that travel with one dropped-files message. Each GetValueAtIndex call builds a new
// PassedFile whose first reference goes to the caller. With two paths, index 2 is refused with
// E_INVALIDARG.
class PassedObjects final : public Unknown<ICoreWebView2ObjectCollectionView> {
public:
    explicit PassedObjects(std::vector<std::wstring> paths)
        : Unknown(IID_ICoreWebView2ObjectCollectionView), paths_(std::move(paths)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
        *value = static_cast<UINT32>(paths_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override {
        if (index >= paths_.size()) return E_INVALIDARG;
        *value = new PassedFile(paths_[index]);
        return S_OK;
    }

private:
    std::vector<std::wstring> paths_;
};

// The arguments of one page message. They are registered under the base interface id, with the
// newer one admitted through extraInterface, so the window can reach get_AdditionalObjects by
// QueryInterface. isString_ decides what both getters return. The string "hello" gives the JSON
// "\"hello\"" and the text hello. The non-string {"a":1} comes back from the JSON getter
// unchanged, while TryGetWebMessageAsString leaves null and returns E_INVALIDARG.
class MessageArgs final : public Unknown<ICoreWebView2WebMessageReceivedEventArgs2> {
public:
    MessageArgs(std::wstring text, bool isString, std::vector<std::wstring> files = {})
        : Unknown(IID_ICoreWebView2WebMessageReceivedEventArgs),
          text_(std::move(text)),
          isString_(isString),
          files_(std::move(files)) {}
    // Builds a new collection with a copy of the file list on each call; a message made without
    // files gives a count of 0.
    HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) override {
        *value = new PassedObjects(files_);
        return S_OK;
    }
    // Every message reports the same fixed source URL, whichever line of the file it came from.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = copyForCaller(L"http://127.0.0.1:8910/");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        *json = copyForCaller(isString_ ? L"\"" + text_ + L"\"" : text_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = nullptr;
        if (!isString_) return E_INVALIDARG;
        *text = copyForCaller(text_);
        return S_OK;
    }

protected:
    // Admits the newer event-args interface, which carries get_AdditionalObjects, under the same
    // object.
    bool extraInterface(REFIID id) const override { return IsEqualIID(id, IID_ICoreWebView2WebMessageReceivedEventArgs2); }

private:
    std::wstring text_;
    bool isString_;
    std::vector<std::wstring> files_;
};

// Records each setting the window writes as "setting Name=1" or "setting Name=0" in the log, so
// tests can check what was turned on or off. Every getter returns E_NOTIMPL, and so does
// put_UserAgent. The object also answers for the two newer settings ids.
class Settings final : public Unknown<ICoreWebView2Settings3> {
public:
    Settings() : Unknown(IID_ICoreWebView2Settings) {}
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* isScriptEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) override {
        return record("IsScriptEnabled", isScriptEnabled);
    }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) override {
        return record("IsWebMessageEnabled", isWebMessageEnabled);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* areDefaultScriptDialogsEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL areDefaultScriptDialogsEnabled) override {
        return record("AreDefaultScriptDialogsEnabled", areDefaultScriptDialogsEnabled);
    }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) override {
        return record("IsStatusBarEnabled", isStatusBarEnabled);
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) override {
        return record("AreDevToolsEnabled", areDevToolsEnabled);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
        return record("AreDefaultContextMenusEnabled", enabled);
    }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) override {
        return record("AreHostObjectsAllowed", allowed);
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override {
        return record("IsZoomControlEnabled", enabled);
    }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) override {
        return record("IsBuiltInErrorPageEnabled", enabled);
    }
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* userAgent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR userAgent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* areBrowserAcceleratorKeysEnabled) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL areBrowserAcceleratorKeysEnabled) override {
        return record("AreBrowserAcceleratorKeysEnabled", areBrowserAcceleratorKeysEnabled);
    }

private:
    bool extraInterface(REFIID id) const override {
        return IsEqualIID(id, IID_ICoreWebView2Settings2) || IsEqualIID(id, IID_ICoreWebView2Settings3);
    }
    // Any nonzero BOOL is logged as 1.
    HRESULT record(const char* name, BOOL value) {
        log(std::string("setting ") + name + "=" + (value ? "1" : "0"));
        return S_OK;
    }
};

class WebView;
// Shared with the timer callback, because a TIMERPROC on a thread timer receives no pointer to any
// object. This pointer holds no reference of its own, and add_WebMessageReceived sets it to the
// view that most recently registered a handler.
WebView* deliveringView = nullptr;
// Counts the lines of the messages file sent so far, across all timer ticks. It is never reset, so
// each line is delivered once per process, even if a second view registers later.
std::size_t deliveredLines = 0;

// Of its many methods only get_Settings, Navigate, add_WebMessageReceived and
// PostWebMessageAsString act; the rest return E_NOTIMPL. It holds one reference on the message
// handler, given up when a new handler replaces it or when the view is destroyed.
class WebView final : public Unknown<ICoreWebView2> {
public:
    WebView() : Unknown(IID_ICoreWebView2) {}
    ~WebView() override {
        if (handler_) handler_->Release();
    }
    // Each call creates a new Settings object whose first reference goes to the caller.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new Settings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        log("navigate " + utf8(uri));
        return S_OK;
    }
    // Keeps only the latest handler, releasing the one before it, and always hands back the token
    // value 1. The handler and the token must not be null.
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        if (handler_) handler_->Release();
        handler_ = handler;
        handler_->AddRef();
        token->value = 1;
        log("web messages handled");
        deliveringView = this;
        // With no window, the timer belongs to the calling thread and its callback runs from that
        // thread's message loop about every 100 ms, so messages reach the handler on the thread
        // that registered it. Each registration starts one more timer.
        SetTimer(nullptr, 0, 100, deliverMessages);
        return S_OK;
    }
    // Removes nothing: the handler stays held until it is replaced or the view is destroyed.
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                     EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                                                 EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                                                EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                                                 EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                          EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler,
                                                      EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                                                EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat,
                                             IStream* imageStream,
                                             ICoreWebView2CapturePreviewCompletedHandler* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override {
        // Logged as "posted <text>" so tests can see what the window sent to the page; a null
        // string logs empty text.
        log("posted " + utf8(webMessageAsString ? webMessageAsString : L""));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson,
                               ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                                                     EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler,
                                         EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* containsFullScreenElement) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override { return E_NOTIMPL; }

    // Called on the window's thread by the timer: sends the lines added to the file.
    static void CALLBACK deliverMessages(HWND, UINT, UINT_PTR, DWORD) {
        // Ticks before any handler is registered do nothing, and no lines are counted as
        // delivered.
        if (!deliveringView || !deliveringView->handler_) return;
        // Rereads the whole file on each tick and skips the deliveredLines already sent. A test
        // can therefore append lines while the program runs, and they arrive on a later tick.
        const std::vector<std::string> lines = readLines(moduleFolder() + L"\\fake-webview-messages.txt");
        while (deliveredLines < lines.size()) {
            const std::string& line = lines[deliveredLines++];
            // rfind with a start position of 0 only matches at the very beginning, so this is a
            // prefix test.
            const bool json = line.rfind("json:", 0) == 0;
            // "files:<path>|<path>": files dropped on the page, passed along as the page does.
            const bool files = line.rfind("files:", 0) == 0;
            std::vector<std::wstring> paths;
            // Splits the text after the 6-character "files:" prefix on '|'.
            // "files:C:\a.txt|D:\b.png" gives two paths. When no bar is left, start moves past the
            // end, which ends the loop. A bare "files:" yields one empty path, and a trailing bar
            // adds an empty last path.
            for (std::size_t start = 6; files && start <= line.size();) {
                const std::size_t bar = line.find('|', start);
                paths.push_back(wide(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
                start = bar == std::string::npos ? line.size() + 1 : bar + 1;
            }
            // A files line becomes the string message "drop:files" with the paths attached. A
            // "json:" line sends the text after the prefix as a non-string message. Any other line
            // goes out whole as a string message.
            auto* args = files ? new MessageArgs(L"drop:files", true, std::move(paths))
                               : new MessageArgs(wide(json ? line.substr(5) : line), !json);
            // The handler runs synchronously inside this call. The Release that follows drops the
            // creator's reference, so the arguments outlive it only if the handler took a
            // reference of its own.
            deliveringView->handler_->Invoke(deliveringView, args);
            args->Release();
            // Logged after the handler has returned, with the whole raw line, prefix included, so
            // a "delivered" entry means the window has finished with that message.
            log("delivered " + line);
        }
    }

private:
    ICoreWebView2WebMessageReceivedEventHandler* handler_ = nullptr;
};

// Creates one WebView with itself and keeps that view's first reference until it is destroyed;
// get_CoreWebView2 adds a reference for the caller on each call. Bounds start as an all-zero
// rectangle, and get_Bounds returns the last value put.
class Controller final : public Unknown<ICoreWebView2Controller> {
public:
    Controller() : Unknown(IID_ICoreWebView2Controller), view_(new WebView()) {}
    ~Controller() override { view_->Release(); }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        bounds_ = bounds;
        char line[96];
        // Four longs of at most 11 characters each, plus "bounds " and the spaces, come to about
        // 54 characters, well within the 96-byte buffer.
        std::snprintf(line, sizeof line, "bounds %ld %ld %ld %ld", bounds.left, bounds.top, bounds.right,
                      bounds.bottom);
        log(line);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        *view = view_;
        view_->AddRef();
        return S_OK;
    }
    // Only logs the call: the view stays alive until the controller's last reference is released.
    HRESULT STDMETHODCALLTYPE Close() override {
        log("closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
                                                    EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
                                                     EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                           EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                            EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler,
                                                        EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }

private:
    WebView* view_;
    RECT bounds_{};
};

// Creates controllers and calls the completion handler synchronously, so the window's completion
// code has run before CreateCoreWebView2Controller returns. Every other method returns E_NOTIMPL.
class Environment final : public Unknown<ICoreWebView2Environment> {
public:
    Environment() : Unknown(IID_ICoreWebView2Environment) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // Records only whether a parent window was given, not which one.
        log(parent ? "controller for a window" : "controller without a window");
        auto* controller = new Controller();
        handler->Invoke(S_OK, controller);
        // Drops the creator's reference; the controller survives only if the handler took a
        // reference of its own. The handler must not be null.
        controller->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler, EventRegistrationToken* token) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
        return E_NOTIMPL;
    }
};

}  // namespace

// The one exported function. It logs only whether each argument was given, never its value, builds
// an Environment, passes it to the completion handler synchronously and drops its own reference.
// It always returns S_OK, and the handler must not be null.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserFolder, PCWSTR userDataFolder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    log(std::string("environment browserFolder=") + (browserFolder ? "set" : "null") +
        " userDataFolder=" + (userDataFolder ? "set" : "null") + " options=" + (options ? "set" : "null"));
    auto* environment = new Environment();
    handler->Invoke(S_OK, environment);
    environment->Release();
    return S_OK;
}
