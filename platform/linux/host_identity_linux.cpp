/*
 * Gives the host name, or an empty string on failure, and the operating-system tag.
 */
#include "platform/host_identity.h"

#include <unistd.h>

#include <climits>

namespace quillvarden::platform {

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is held back, so a truncated name still ends in a zero.
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

const char* osType() { return "linux"; }

}  // namespace quillvarden::platform
