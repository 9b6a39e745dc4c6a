// The system's file dialog (IFileOpenDialog) for what to scan: folders
// (FOS_PICKFOLDERS) or files, several at once.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quillvarden::win32host {

// The chosen paths (UTF-8), empty when the dialog was cancelled or failed.
// forImport: the titles and button speak of importing rule and signature files.
std::vector<std::string> pickPaths(HWND owner, bool folders, bool forImport);

}  // namespace quillvarden::win32host
