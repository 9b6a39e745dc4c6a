/*
 * Shows the system open dialog modally over owner, with the options, title and button label from
 * the request. It converts each chosen item's file-system path to UTF-8; Releasing holds each COM
 * pointer so that every early return still releases it.
 */
#include "app/win32/file_picker.h"

#include <shobjidl.h>

#include "platform/win32/wide_string.h"

namespace quillvarden::win32host {
namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Releasing {
    T* object = nullptr;
    ~Releasing() {
        if (object) object->Release();
    }
};

}  // namespace

std::vector<std::string> pickPaths(HWND owner, const PickerRequest& request) {
    std::vector<std::string> paths;
    Releasing<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog.object)))) {
        return paths;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.object->GetOptions(&options);
    // FOS_FORCEFILESYSTEM makes every result have a file-system path for SIGDN_FILESYSPATH below.
    options |= FOS_FORCEFILESYSTEM | FOS_ALLOWMULTISELECT | FOS_PATHMUSTEXIST;
    if (request.folders) options |= FOS_PICKFOLDERS;
    dialog.object->SetOptions(options);
    dialog.object->SetTitle(platform::win32::widen(request.title).c_str());
    dialog.object->SetOkButtonLabel(platform::win32::widen(request.acceptLabel).c_str());
    // Show fails when the user cancels, which gives an empty list.
    if (FAILED(dialog.object->Show(owner))) return paths;  // cancelled
    Releasing<IShellItemArray> items;
    if (FAILED(dialog.object->GetResults(&items.object))) return paths;
    DWORD count = 0;
    items.object->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        Releasing<IShellItem> item;
        // An item that cannot be fetched is skipped; the rest are still returned.
        if (FAILED(items.object->GetItemAt(i, &item.object))) continue;
        PWSTR path = nullptr;
        if (SUCCEEDED(item.object->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) paths.push_back(platform::win32::narrow(path));
        // Freed on every pass; CoTaskMemFree accepts null.
        CoTaskMemFree(path);
    }
    return paths;
}

}  // namespace quillvarden::win32host
