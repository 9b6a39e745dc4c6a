// Detection libraries reloaded while the program runs: every rules and signatures
// directory read anew into a library of its own, which then takes the old one's place
// at once. A file being scanned finishes with the library it started with.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/detection_library.h"
#include "server/app_services.h"

namespace quillvarden {

// The counts of a library: "rules", "hashes", "externalRules", "externalHashes",
// "skippedRules", "failedFiles", "files".
nlohmann::json librarySummary(const DetectionLibrary& library);

// Every file loaded (path, name, kind, entries, skipped with reasons, size,
// modification time, SHA-256, error), the skipped rules grouped by kind of reason,
// the folders the user's own files go into, and the summary.
nlohmann::json libraryListing(const AppServices& services, const DetectionLibrary& library);

// Reads the libraries anew and puts them in place: the console gets the start-up
// lines, the history a line, the pages a "libraries_reloaded" event with the summary.
// One reload at a time; a second waits for the first. Returns the summary.
nlohmann::json reloadLibraries(AppServices& services);

// The folders the user's own rules and signatures are kept in.
std::string userRulesDirectory(const AppServices& services);
std::string userSignaturesDirectory(const AppServices& services);

}  // namespace quillvarden
