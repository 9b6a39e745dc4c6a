/*
 * Builds this executable's login-start entry and tells whether the user's autostart store holds
 * it.
 */
#include "platform/login_start.h"

#include "platform/process_paths.h"

namespace quillvarden::platform {

LoginStartEntry loginStartEntry() {
    LoginStartEntry entry;
    entry.location = defaultAutostartLocations().front();  // the user's own
#ifdef _WIN32
    entry.valueName = "Quillvarden";
#else
    entry.valueName = "quillvarden.desktop";
#endif
    entry.command = loginStartCommand(executablePath());
    return entry;
}

bool loginStartEnabled() {
    const LoginStartEntry entry = loginStartEntry();
    const AutostartValues values = readAutostartValues(entry.location);
    const auto found = values.find(entry.valueName);
    // A value under the same name that holds another command, such as one naming a different
    // executable path, reads as not enabled.
    return found != values.end() && found->second == entry.command;
}

}  // namespace quillvarden::platform
