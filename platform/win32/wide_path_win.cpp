#include "platform/win32/wide_path.h"

#include <windows.h>

#include "platform/win32/wide_string.h"

namespace quillvarden::platform::win32 {

namespace {

bool startsWith(const std::wstring& text, std::wstring_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring widePath(std::string_view utf8) {
    std::wstring wide = widen(utf8);
    // A directory's own path may be at most MAX_PATH - 12 long (room for an 8.3 name).
    if (wide.size() < MAX_PATH - 12 || startsWith(wide, L"\\\\?\\") || startsWith(wide, L"\\\\.\\")) return wide;
    // The full-path call is text only and takes any length.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return wide;
    full.resize(written);
    if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return wide;
}

}  // namespace quillvarden::platform::win32
