#include "app/window_messages.h"

namespace quillvarden {

std::optional<WindowAction> parseWindowMessage(std::string_view message) {
    if (message == "win:minimize") return WindowAction::Minimize;
    if (message == "win:maximize") return WindowAction::ToggleMaximize;
    if (message == "win:close") return WindowAction::Close;
    if (message == "win:drag") return WindowAction::Drag;
    if (message == "pick:folder") return WindowAction::PickFolder;
    if (message == "pick:files") return WindowAction::PickFiles;
    if (message == "pick:import-folder") return WindowAction::ImportFolder;
    if (message == "pick:import-files") return WindowAction::ImportFiles;
    return std::nullopt;
}

}  // namespace quillvarden
