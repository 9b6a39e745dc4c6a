// Closing the window leaves the program running in the tray: the first time in a
// run, the user is told where it went and how to end it.
#pragma once

namespace quillvarden {

inline constexpr const char* kClosedToTrayTitle = "羽岚仍在后台保护你的电脑";
inline constexpr const char* kClosedToTrayText =
    "窗口已关闭，实时防护继续运行。点击托盘图标可以重新打开窗口；要完全退出，请在托盘图标的菜单中选择“退出”。";

class HostHooks;

// Shows the notice through the host's balloon the first time it is called.
void tellClosedToTrayOnce(const HostHooks& hooks);

}  // namespace quillvarden
