// The detection libraries of a running program: where they are read from, what is
// loaded, the user's own folders, and reloads while the program runs. A reload reads
// every rules and signatures directory anew into a library of its own, which then
// takes the old one's place at once; a file being scanned finishes with the library
// it started with.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/detection_library.h"
#include "events/program_events.h"

namespace quillvarden {

class DetectionEngine;
class EventBus;

// What a library holds.
LibraryCounts libraryCountsOf(const DetectionLibrary& library);

class DetectionLibraries {
public:
    // bases: where "rules" and "signatures" directories are read from; userFolder: where
    // the user's own rules and signatures go.
    DetectionLibraries(DetectionEngine& engine, const EventBus& bus, std::vector<std::string> bases,
                       std::string userFolder);

    const std::vector<std::string>& bases() const { return bases_; }
    std::string userRulesDirectory() const;
    std::string userSignaturesDirectory() const;

    // What the library in use holds.
    LibraryCounts counts() const;
    // Every file loaded (path, name, kind, entries, skipped with reasons, size,
    // modification time, SHA-256, error), the skipped rules grouped by kind of reason,
    // the folders the user's own files go into, and the summary.
    nlohmann::json listing() const;

    // Reads the libraries anew and puts them in place: the console gets the start-up
    // lines, and the program's events tell of it. One reload at a time; a second waits
    // for the first.
    LibraryCounts reload();

    // Copies paths (files, folders, archives) into the user's folders and reloads when
    // anything was copied.
    LibraryImported importAndReload(const std::vector<std::string>& paths);

private:
    DetectionEngine& engine_;
    const EventBus& bus_;
    const std::vector<std::string> bases_;
    const std::string userFolder_;
    std::mutex reloading_;  // two reloads at once would only do the work twice
};

}  // namespace quillvarden
