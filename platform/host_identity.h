// Who this machine is, as a log collected from many machines names it.
#pragma once

#include <string>

namespace quillvarden::platform {

// The machine's host name (UTF-8); empty when the system will not say.
std::string hostName();
// "windows" or "linux", the names log schemas use.
const char* osType();

}  // namespace quillvarden::platform
