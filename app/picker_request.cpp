/*
 * Maps the page's four picker actions to chooser settings and hands the chosen paths to the
 * server: the import actions import them, the others scan them.
 */
#include "app/picker_request.h"

#include "server/http_server.h"

namespace quillvarden {

std::optional<PickerRequest> pickerRequestFor(WindowAction action) {
    switch (action) {
        // Fields in order: folders, forImport, title, accept label.
        case WindowAction::PickFolder: return PickerRequest{true, false, "选择要扫描的文件夹", "扫描"};
        case WindowAction::PickFiles: return PickerRequest{false, false, "选择要扫描的文件", "扫描"};
        case WindowAction::ImportFolder: return PickerRequest{true, true, "选择要导入的规则或签名文件夹", "导入"};
        case WindowAction::ImportFiles: return PickerRequest{false, true, "选择要导入的规则、签名文件或压缩包", "导入"};
        default: return std::nullopt;
    }
}

void handOverPicked(const PickerRequest& request, const std::vector<std::string>& paths, LocalServer& server) {
    // An empty list, as after a cancel, reaches neither the import nor the scan.
    if (paths.empty()) return;
    if (request.forImport) {
        server.importOf(paths);
    } else {
        server.scanOf(paths);
    }
}

}  // namespace quillvarden
