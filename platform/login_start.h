// Whether the program starts when the user logs in: the value "Quillvarden" under the
// user's Run key on Windows, quillvarden.desktop in the user's autostart folder on
// Linux. Either starts this executable with --background.
#pragma once

#include <string>

#include "platform/autostart_store.h"

namespace quillvarden::platform {

struct LoginStartEntry {
    AutostartLocation location;
    std::string valueName;
    // Exactly what the entry holds (the registry value's data; the Exec= line). The
    // program knows its own entry by this command, not by its name, which anyone
    // could copy.
    std::string command;
};

// This executable's entry.
LoginStartEntry loginStartEntry();
// Its command for an executable path, for tests.
std::string loginStartCommand(const std::string& executablePath);

// The entry is there with exactly this executable's command.
bool loginStartEnabled();
// Writes or removes the entry; true when it is as asked afterwards.
bool setLoginStart(bool enabled);

}  // namespace quillvarden::platform
