// Rule and signature files brought into the user's own library folders: chosen files,
// every such file below a chosen folder, or inside a chosen archive.
#pragma once

#include <string>
#include <vector>

#include "events/program_events.h"

namespace quillvarden {

// Copies each rule file (.yar, .yara) into rulesDir and each signature file into
// signaturesDir under its own name, replacing a file of that name there (an updated
// collection replaces the old one). Folders are searched whole; archives (zip, 7z,
// tar, ...) are opened and their rule and signature members taken. Nothing else is
// copied; each path that gives nothing is refused with why.
LibraryImport importLibraryFiles(const std::vector<std::string>& paths, const std::string& rulesDir,
                                 const std::string& signaturesDir);

}  // namespace quillvarden
