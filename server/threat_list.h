// Every detection of this run, oldest first, each waiting for the user to act on it or
// marked with what was done: what the page's list shows. It takes its news from the
// event bus (a detection, a story, an action on a file, the list emptied); the lock
// is its own and is never held while anything else is called.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "events/program_events.h"
#include "records/threat_info.h"

namespace quillvarden {

class ThreatList {
public:
    // The list's part of an event.
    void take(const ProgramEvent& event);

    void add(const ThreatInfo& threat);
    std::vector<ThreatInfo> snapshot() const;
    void clear();

    // Restored: the file is back from quarantine, so its entries wait for action again.
    enum class Mark { Quarantined, Deleted, Restored };

    // True when an entry's filePath equals path byte for byte and that entry still waits
    // for action (neither quarantined nor deleted): the only files the routes may touch.
    bool hasPendingAt(const std::string& path) const;

    // A record's new story (summary, story, suggestions) onto the entries of the same
    // detection: file, member, rule and time. Returns how many.
    std::size_t updateStory(const ThreatInfo& record);

    // Marks every entry whose filePath equals path byte for byte; returns how many.
    std::size_t markByPath(const std::string& path, Mark mark);

private:
    mutable std::mutex mutex_;
    std::vector<ThreatInfo> threats_;
};

}  // namespace quillvarden
