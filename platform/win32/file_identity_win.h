// The identity of an open file (shared by the Windows file calls).
#pragma once

#include <windows.h>

#include <optional>

#include "platform/file_attributes.h"

namespace quillvarden::platform {

std::optional<FileIdentity> identityOfHandle(HANDLE file);

}  // namespace quillvarden::platform
