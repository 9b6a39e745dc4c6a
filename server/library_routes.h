// The detection libraries: GET /api/libraries lists what is loaded, POST
// /api/libraries/reload reads every library directory anew, POST
// /api/libraries/import copies chosen files into the user's own folders and reloads.
#pragma once

#include <httplib.h>

namespace quillvarden {

class DetectionLibraries;

void registerLibraryRoutes(httplib::Server& server, DetectionLibraries& libraries);

}  // namespace quillvarden
