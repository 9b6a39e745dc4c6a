// The program's entry on Linux: the desktop window where there is a display, the
// server alone in the foreground where there is none or "--headless" asks for it.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console_runner.h"
#include "app/scan_command.h"
#include "app/linux/desktop_host.h"
#include "platform/console.h"

namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillvarden;
    platform::prepareConsole();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (isScanCommand(args)) return runScanCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.exitRunning) {
        platform::writeErrLine("[羽岚 Quillvarden] --exit 只用于 Windows 安装程序；在 Linux 上请从托盘菜单退出。");
        return 2;
    }
    if (line.headless || !hasDisplay()) return runHeadless(serveOptionsFor(line));
    return runDesktopHost(line);
}
