// Socket options for the server's listening socket.
#pragma once

#include <cstdint>

namespace quillvarden::platform {

// Lets a restarted server bind at once, but never lets two servers share a port:
// a second instance must see the port as taken.
void configureListenSocket(std::intptr_t socket);

// Lets more connections wait to be accepted than the HTTP library's backlog of 5,
// which bursts of connections overflow; called on the socket once it listens. Where
// the system cannot change a backlog later, the library is built with a larger one.
void widenListenBacklog(std::intptr_t socket);

}  // namespace quillvarden::platform
