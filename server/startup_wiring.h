// What start-up reads: where the detection libraries are, the lines that say what was
// loaded, the history's file and the detections that still wait from the last run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detection_library.h"
#include "server/history/history.h"
#include "server/threat_list.h"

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
std::size_t restorePendingThreats(History& history, ThreatList& threats);

}  // namespace quillvarden
