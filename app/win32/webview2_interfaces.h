// Declarations of the WebView2 interfaces the window uses, copied from their published interface
// definitions (WebView2.idl), because the WebView2 SDK is not packaged for this build.
//
// COM interfaces are frozen once published: each one below has its exact IID and every method of
// its vtable, in the definition's order, so that the layout matches the runtime's. Interfaces that
// only appear as pointer parameters are forward-declared and never called through. Newer
// interfaces (ICoreWebView2_2, ICoreWebView2Controller2, ...) extend these by derivation and are
// reached with QueryInterface, so nothing here changes when the runtime is newer.
//
// Property accessors follow the MIDL naming: [propget] X becomes get_X, [propput] X becomes put_X.
// Strings returned through LPWSTR* are allocated by the runtime and freed with CoTaskMemFree.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>
#include <oaidl.h>

#if __has_include(<eventtoken.h>)
#include <eventtoken.h>
#else
// From EventToken.idl: the cookie returned by an add_X event registration, passed back to remove_X.
struct EventRegistrationToken {
    // A plain 64-bit cookie that is only handed back unchanged to the matching remove_ call.
    // Nothing here reads or builds its value, and keeping it a single __int64 gives it the layout
    // the runtime writes through EventRegistrationToken*.
    __int64 value;
};
#endif

// ---------------------------------------------------------------------------------------------------------------
// Forward declarations
// ---------------------------------------------------------------------------------------------------------------

// Declared in full below.
struct ICoreWebView2;
// These are declared ahead of the full definitions because earlier declarations name later ones.
// The message handler's Invoke takes an ICoreWebView2* sender, and ICoreWebView2 itself is only
// defined after that handler.
struct ICoreWebView2Controller;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings2;
struct ICoreWebView2Settings3;
// The args arrive at the handler's Invoke as a borrowed pointer. The ...2 variant is only obtained
// from them with QueryInterface and is never passed directly.
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs2;
struct ICoreWebView2ObjectCollectionView;
struct ICoreWebView2File;
struct ICoreWebView2WebMessageReceivedEventHandler;

// Only used as pointer parameters of the methods below; never called through here.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// These are left as incomplete types. A pointer of these types can be stored, or passed as
// nullptr, but calling a method through it or taking sizeof is a compile error. Any new use
// therefore needs a full declaration, with its IID and complete vtable.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
// Only the third parameter of CreateCoreWebView2EnvironmentWithOptionsFn uses this type, so
// passing nullptr there needs no definition.
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
// Appears only as the out-parameter type of ICoreWebView2Environment::CreateWebResourceResponse.
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// Declares IID_<type> (an inline constexpr GUID, so the header can be included by several .cpp files)
// and, through mingw-w64's __CRT_UUID_DECL, __uuidof(type), which IID_PPV_ARGS and the templated
// IUnknown::QueryInterface use. The numbers are written once, so the two cannot disagree.
#define WEBVIEW2_DECLARE_IID(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)         \
    inline constexpr GUID IID_##type = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
    __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

// ---------------------------------------------------------------------------------------------------------------
// Enums used by the declared methods ([v1_enum] in the definitions: 32 bits wide)
// ---------------------------------------------------------------------------------------------------------------

// ICoreWebView2::CapturePreview.
typedef enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT {
    // These numbers cross the vtable as 32-bit integers, so each enumerator must keep exactly its
    // value. A renumbered entry would make the runtime receive a different format than the one
    // named.
    COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
    COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
} COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT;

// ICoreWebView2::AddWebResourceRequestedFilter and RemoveWebResourceRequestedFilter.
typedef enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
    // CONTEXT_ALL, 0, is the broadest filter value. The remaining values run contiguously from 1
    // through 16 with no gaps, and each is fixed as the runtime reads it.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
} COREWEBVIEW2_WEB_RESOURCE_CONTEXT;

// ICoreWebView2Controller::MoveFocus.
typedef enum COREWEBVIEW2_MOVE_FOCUS_REASON {
    // PROGRAMMATIC, 0, is for moving focus from host code. NEXT and PREVIOUS carry a direction
    // through the page instead.
    COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
    COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
    COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
} COREWEBVIEW2_MOVE_FOCUS_REASON;

// ---------------------------------------------------------------------------------------------------------------
// ICoreWebView2Settings, ICoreWebView2Settings2, ICoreWebView2Settings3
// ---------------------------------------------------------------------------------------------------------------

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
WEBVIEW2_DECLARE_IID(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00)

// Settings read when a new document loads (changes apply from the next top-level navigation).
struct ICoreWebView2Settings : public IUnknown {
    // Slot 3, right after IUnknown's QueryInterface, AddRef and Release at 0 to 2. Each getter
    // writes through a caller-supplied pointer and each setter takes the value, in adjacent slots,
    // so this pair occupies slots 3 and 4.
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* isScriptEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) = 0;
    // Slot 6. The runtime dispatches by slot alone, so swapping this declaration with its getter
    // would call the getter with a BOOL where it expects a pointer.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* areDefaultScriptDialogsEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL areDefaultScriptDialogsEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;
    // Slots 9 and 10. A put_ made after get_Settings but before the first Navigate is already in
    // effect for the first page.
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
    // Slot 20, the last of the 18 methods occupying slots 3 through 20. ICoreWebView2Settings2
    // therefore begins at slot 21.
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

// {ee9a0f68-f46c-4e32-ac23-ef8cac224d2a}
WEBVIEW2_DECLARE_IID(ICoreWebView2Settings2, 0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a)

struct ICoreWebView2Settings2 : public ICoreWebView2Settings {
    // Slot 21. Single inheritance appends after the base's last slot, so a Settings2 pointer works
    // anywhere a Settings pointer is expected.
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* userAgent) = 0;
    // LPCWSTR is an [in] string: the runtime reads it during the call, and the caller keeps
    // ownership of its own buffer.
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR userAgent) = 0;
};

// {fdb5ab74-af33-4854-84f0-0a631deb5eba}
WEBVIEW2_DECLARE_IID(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba)

// Obtained from ICoreWebView2Settings with QueryInterface (older runtimes answer E_NOINTERFACE).
struct ICoreWebView2Settings3 : public ICoreWebView2Settings2 {
    // Slot 23, after Settings2's slots 21 and 22. A Settings3 pointer comes from QueryInterface
    // with IID_ICoreWebView2Settings3 on the settings object. It holds its own reference, released
    // separately from the one returned by get_Settings.
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* areBrowserAcceleratorKeysEnabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL areBrowserAcceleratorKeysEnabled) = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventHandler
// ---------------------------------------------------------------------------------------------------------------

// {0f99a40c-e962-4207-9e92-e3d542eff849}
WEBVIEW2_DECLARE_IID(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42,
                     0xef, 0xf8, 0x49)

struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
    // The URI of the document that posted the message.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    // Always yields JSON, so a string posted by the page arrives wrapped in quotes with its
    // characters escaped. For example, hi comes back as "hi" with the quotes.
    // TryGetWebMessageAsString gives the bare text instead.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
    // E_INVALIDARG when the posted message is not a string.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};

// {0f36fd87-4f69-4415-98da-888f89fb9a33}
WEBVIEW2_DECLARE_IID(ICoreWebView2ObjectCollectionView, 0x0f36fd87, 0x4f69, 0x4415, 0x98, 0xda, 0x88, 0x8f, 0x89, 0xfb,
                     0x9a, 0x33)

// The objects a page passed with postMessageWithAdditionalObjects.
struct ICoreWebView2ObjectCollectionView : public IUnknown {
    // Valid indices for GetValueAtIndex run from 0 to Count - 1. With a Count of 0 there is
    // nothing to fetch.
    virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) = 0;
    // Hands back an IUnknown that the caller owns one reference to. QueryInterface it for
    // IID_ICoreWebView2File to reach get_Path, then release both references.
    virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) = 0;
};

// {f2c19559-6bc1-4583-a757-90021be9afec}
WEBVIEW2_DECLARE_IID(ICoreWebView2File, 0xf2c19559, 0x6bc1, 0x4583, 0xa7, 0x57, 0x90, 0x02, 0x1b, 0xe9, 0xaf, 0xec)

// A DOM File passed by the page: where it is on disk.
struct ICoreWebView2File : public IUnknown {
    // The path string is allocated by the runtime. Copying it out before CoTaskMemFree keeps it
    // usable after the File object is released.
    virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) = 0;
};

// {06fc7ab7-c90c-4297-9389-33ca01cf6d5e}
WEBVIEW2_DECLARE_IID(ICoreWebView2WebMessageReceivedEventArgs2, 0x06fc7ab7, 0xc90c, 0x4297, 0x93, 0x89, 0x33, 0xca, 0x01,
                     0xcf, 0x6d, 0x5e)

struct ICoreWebView2WebMessageReceivedEventArgs2 : public ICoreWebView2WebMessageReceivedEventArgs {
    // Slot 6, after the base's get_Source, get_WebMessageAsJson and TryGetWebMessageAsString at
    // slots 3 to 5. It is reached by QueryInterface on the args given to Invoke; when that fails,
    // only those three methods exist.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) = 0;
};

// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
WEBVIEW2_DECLARE_IID(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e,
                     0xa0, 0x1e, 0xcb, 0xd2)

// Implemented by the host.
struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
    // The host object supplies QueryInterface, AddRef and Release as well. The runtime holds a
    // reference from add_WebMessageReceived until remove_WebMessageReceived or Close. Sender and
    // args are only borrowed for the duration of Invoke.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// ICoreWebView2
// ---------------------------------------------------------------------------------------------------------------

// {76eceacb-0462-4d94-ac83-423a6793775e}
WEBVIEW2_DECLARE_IID(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)

// The full interface: all 58 methods after IUnknown's three, in order.
struct ICoreWebView2 : public IUnknown {
    // Slot 3. The settings object comes back with a reference the caller must Release, and it is
    // also the object to QueryInterface for ICoreWebView2Settings3.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Returns once the navigation has started, not when the page has loaded. Handlers meant to see
    // the first page's messages are registered before this call.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;
    // Each event is an add_/remove_ pair in adjacent slots. The token written by add_ is the only
    // handle for remove_, so it is kept for as long as the handler should stay registered.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                                                         EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                                                         EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    // The frame events reuse the handler interfaces of NavigationStarting and NavigationCompleted,
    // so one implementation type can be registered for both.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(
        ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    // The completion handler is an incomplete type here, so through this header this method can
    // only be called with nullptr or with a pointer obtained elsewhere.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat,
                                                     IStream* imageStream,
                                                     ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // Both post methods deliver to the page. With the JSON one the page receives a parsed value;
    // with the string one it receives a plain string. This mirrors get_WebMessageAsJson and
    // TryGetWebMessageAsString in the other direction.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
    // Slot 34: 31 declared methods precede it after IUnknown's three. That is why none of the
    // entries above can be dropped, even if unused; removing one would shift this call onto a
    // different method.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson,
                               ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
    // Slot 37; the UINT32 written is the process id of the browser process behind this WebView.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetDevToolsProtocolEventReceiver(LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
        ICoreWebView2DocumentTitleChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
    // Slot 49. VARIANT is declared in oaidl.h, included at the top, and this parameter is its only
    // use here.
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* containsFullScreenElement) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    // The const on by-value parameters is not part of the function type, so it changes neither the
    // signature the runtime sees nor the vtable layout. Slot 57.
    virtual HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
        ICoreWebView2WindowCloseRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    // Slot 60, the last of the 58. A newer interface derived from ICoreWebView2 places its first
    // method at slot 61.
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// ICoreWebView2Controller
// ---------------------------------------------------------------------------------------------------------------

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
WEBVIEW2_DECLARE_IID(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33,
                     0x4f)

// Owns the ICoreWebView2: sizing, visibility, focus and parenting. The full interface, in order.
struct ICoreWebView2Controller : public IUnknown {
    // Slot 3 of the controller. Its slots are counted separately from ICoreWebView2's because it
    // is a distinct interface on its own vtable.
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    // Relative to the parent window, in its client coordinates.
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // Bounds are in the parent's client coordinates, so filling a client area of 800 by 600 means
    // passing {0, 0, 800, 600}. The RECT is passed by value.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    // Slot 11; applies bounds and zoom in one call instead of put_Bounds followed by
    // put_ZoomFactor.
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;
    // Slot 12; called with COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC, it gives keyboard focus to
    // the page from host code.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                                   EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                                    EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;
    // Slot 22; moves the WebView under another window, after which put_Bounds values are taken in
    // that window's client coordinates.
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Closes the WebView and releases every event handler it holds.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Slot 25, the last. The ICoreWebView2 comes back with its own reference, which is held and
    // released apart from the controller's.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
WEBVIEW2_DECLARE_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27,
                     0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)

// Implemented by the host; receives the result of ICoreWebView2Environment::CreateCoreWebView2Controller.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
    // Test errorCode with FAILED before touching createdController. On success the pointer is only
    // lent for the call, so keeping it past Invoke takes an AddRef.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* createdController) = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// ICoreWebView2Environment
// ---------------------------------------------------------------------------------------------------------------

// {b96d755e-0319-4e92-a296-23436f46a1fc}
WEBVIEW2_DECLARE_IID(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1,
                     0xfc)

// The full interface, in order.
struct ICoreWebView2Environment : public IUnknown {
    // Asynchronous: returns at once and delivers the controller later through handler->Invoke. The
    // calling thread therefore keeps pumping messages, and parentWindow must still exist when
    // Invoke runs.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Slot 4. ICoreWebView2WebResourceResponse is only forward-declared here, so its result can be
    // received but not called through from this header.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
WEBVIEW2_DECLARE_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5,
                     0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)

// Implemented by the host; receives the result of CreateCoreWebView2EnvironmentWithOptions.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
    // This is the first link of the chain. On success, createdEnvironment is used for
    // CreateCoreWebView2Controller, whose handler receives the controller; the controller's
    // get_CoreWebView2 then yields the ICoreWebView2.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* createdEnvironment) = 0;
};

#undef WEBVIEW2_DECLARE_IID

// ---------------------------------------------------------------------------------------------------------------
// The loader export
// ---------------------------------------------------------------------------------------------------------------

// WebView2Loader.dll's
//   STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
//       ICoreWebView2EnvironmentOptions* environmentOptions,
//       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
// as a pointer for GetProcAddress. The thread must have called CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)
// first; null folders mean the installed runtime and the default user data folder, and environmentOptions may be
// null.
typedef HRESULT(STDAPICALLTYPE* CreateCoreWebView2EnvironmentWithOptionsFn)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

// The export's name, for GetProcAddress.
inline constexpr const char kCreateCoreWebView2EnvironmentWithOptionsName[] =
    "CreateCoreWebView2EnvironmentWithOptions";
