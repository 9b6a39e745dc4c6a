#include "platform/listen_socket.h"

#include <sys/socket.h>

namespace quillvarden::platform {

void configureListenSocket(std::intptr_t socket) {
    // SO_REUSEADDR only: SO_REUSEPORT would let a second instance share the port.
    int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void widenListenBacklog(std::intptr_t socket) {
    // Listening again on a listening socket only changes its backlog.
    ::listen(static_cast<int>(socket), SOMAXCONN);
}

}  // namespace quillvarden::platform
