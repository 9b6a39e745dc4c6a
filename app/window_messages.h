// The messages the page sends to its window, compared exactly: the title bar's four,
// and those that open the system's picker for what to scan or to import.
#pragma once

#include <optional>
#include <string_view>

namespace quillvarden {

enum class WindowAction { Minimize, ToggleMaximize, Close, Drag, PickFolder, PickFiles, ImportFolder, ImportFiles };

// Files dropped on the window, their paths passed along (WebView2's additional objects).
inline constexpr std::string_view kDroppedFilesMessage = "drop:files";

// "win:minimize", "win:maximize", "win:close", "win:drag", "pick:folder",
// "pick:files", "pick:import-folder", "pick:import-files"; nothing for anything else
// (another letter case included).
std::optional<WindowAction> parseWindowMessage(std::string_view message);

}  // namespace quillvarden
