// The system's file dialog (IFileOpenDialog) for what to scan: folders
// (FOS_PICKFOLDERS) or files, several at once.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/picker_request.h"

namespace quillvarden::win32host {

// The chosen paths (UTF-8), empty when the dialog was cancelled or failed.
std::vector<std::string> pickPaths(HWND owner, const PickerRequest& request);

}  // namespace quillvarden::win32host
