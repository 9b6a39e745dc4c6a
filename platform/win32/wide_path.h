// Paths for the Win32 file calls.
#pragma once

#include <string>
#include <string_view>

namespace quillvarden::platform::win32 {

// The UTF-16 form of a path for the Win32 file calls. Past MAX_PATH those calls fail
// unless the path has the extended-length form (\\?\C:\..., \\?\UNC\server\...), and a
// file hidden deep in a tree would escape the scan. That form also turns off the calls'
// own clean-up of the path, so such a path is made full (separators, "." and "..")
// first. Shorter paths are passed as they are.
std::wstring widePath(std::string_view utf8);

}  // namespace quillvarden::platform::win32
