#include "platform/login_start.h"

#include "platform/file_attributes.h"
#include "platform/file_io.h"
#include "platform/process_paths.h"

namespace quillvarden::platform {
namespace {

bool plainWord(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
        if (!safe) return false;
    }
    return true;
}

}  // namespace

std::string loginStartCommand(const std::string& executablePath) {
    // A line break or other control character cannot be written into a desktop entry.
    for (const char c : executablePath) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    }
    if (plainWord(executablePath)) return executablePath + " --background";
    // Quoted as desktop entries quote arguments; the backslashes of those escapes are
    // doubled once more because the whole value is a desktop-entry string.
    std::string quoted = "\"";
    for (const char c : executablePath) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';  // "%%" is a percent sign; one alone starts a field code
        quoted += c;
    }
    return quoted + "\" --background";
}

bool setLoginStart(bool enabled) {
    const LoginStartEntry entry = loginStartEntry();
    if (enabled && entry.command.empty()) return false;
    const std::string file = entry.location.keyPath + "/" + entry.valueName;
    if (!enabled) {
        if (fileAttributes(file).exists) removeFile(file);
        return !fileAttributes(file).exists;
    }
    createDirectories(entry.location.keyPath);
    const std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillvarden\n"
        "Name[zh_CN]=羽岚\n"
        "Comment=Starts Quillvarden Antivirus in the tray\n"
        "Comment[zh_CN]=登录时在托盘中启动羽岚\n"
        "Icon=quillvarden\n"
        "Exec=" + entry.command + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return replaceFileContent(file, content) && loginStartEnabled();
}

}  // namespace quillvarden::platform
