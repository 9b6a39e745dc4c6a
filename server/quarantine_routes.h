// The quarantine folder's contents, with restore and permanent deletion.
#pragma once

#include <string>

#include <httplib.h>

namespace quillvarden {

class EventBus;

void registerQuarantineRoutes(httplib::Server& server, const EventBus& bus, const std::string& quarantineDir);

}  // namespace quillvarden
