// The wiring phase of the server thread: every long-lived object is built here, the
// detection libraries and the trust list are loaded, and at the end everything is
// stopped again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/app_services.h"

namespace quillvarden {

// Where "rules" and "signatures" directories are looked for: ".", "quillvarden",
// and the executable's directory + "../.." when that directory is known.
std::vector<std::string> detectionLibraryBases(const std::string& executableDirectory, char sep);
// Those, then the user's data folder (the user's own rules and signatures; beside the
// program unless it is installed for every user) and the folders of libraries
// installed for every user, each unless it is a folder met already.
std::vector<std::string> programLibraryBases();

// The one summary line of what was loaded.
std::string librarySummaryLine(const DetectionLibrary& library);
// The line after it when rule-file rules were skipped: how many, the first few with why.
std::optional<std::string> skippedRulesLine(const DetectionLibrary& library);
// Both, as the console gets them.
void printLibraryLines(const DetectionLibrary& library, void (*write)(std::string_view));

// history.db in the data folder, where the trust list is kept.
std::string historyDatabasePath();
// Detections that waited for action when the program last stopped go back into the
// threat list with their first times, marked gone when their file no longer is.
std::size_t restorePendingThreats(History& history);

std::shared_ptr<AppServices> wireServices();

// Stops what the wiring started and waits for running scans, so that nothing still
// uses the objects when they are released.
void shutdownServices(AppServices& services);

}  // namespace quillvarden
