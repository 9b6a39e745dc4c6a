// Starting this program again with administrator rights and "--enable-autoblock".
#pragma once

#include <string>
#include <vector>

namespace quillvarden::win32host {

// On a thread of its own: releases the instance mutex, asks for elevation
// (ShellExecuteExW "runas"); on success this instance ends, otherwise it takes the
// mutex back and carries on unchanged. carried: arguments the new copy gets besides
// "--enable-autoblock --takeover".
void startElevatedRelaunch(const std::vector<std::string>& carried);

}  // namespace quillvarden::win32host
