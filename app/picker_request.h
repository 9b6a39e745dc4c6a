// The system's chooser, opened from the page: for what to scan or for rule and
// signature files to import. Both hosts show the same words and hand what was chosen
// on the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/window_messages.h"

namespace quillvarden {

class LocalServer;

struct PickerRequest {
    bool folders = false;
    bool forImport = false;
    std::string title;
    std::string acceptLabel;
};

// For the page's four picker actions; nothing for the others.
std::optional<PickerRequest> pickerRequestFor(WindowAction action);

// What was chosen goes to the server: scanned, or imported into the libraries. An empty
// choice (the chooser cancelled) does nothing.
void handOverPicked(const PickerRequest& request, const std::vector<std::string>& paths, LocalServer& server);

}  // namespace quillvarden
