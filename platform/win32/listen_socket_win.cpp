#include "platform/listen_socket.h"

#include <winsock2.h>

namespace quillvarden::platform {

void configureListenSocket(std::intptr_t socket) {
    // Exclusive use only. SO_REUSEADDR would let another process bind the same port,
    // and with it set SO_EXCLUSIVEADDRUSE is refused.
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

// Windows keeps the first backlog; the library is built with a larger one instead.
void widenListenBacklog(std::intptr_t) {}

}  // namespace quillvarden::platform
