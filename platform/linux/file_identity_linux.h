// The identity of a file from what stat tells (shared by the Linux file calls).
#pragma once

#include <sys/stat.h>

#include "platform/file_attributes.h"

namespace quillvarden::platform {

FileIdentity identityFromStat(const struct stat& info);

}  // namespace quillvarden::platform
