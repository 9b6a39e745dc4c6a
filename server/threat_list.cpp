/*
 * Keeps this run's detections in a vector behind one mutex and updates them from bus events. A
 * detection is appended, a written story is copied onto matching entries, and a successful
 * quarantine, delete or restore marks entries by path. A clear empties the list. Each method holds
 * the lock for its whole body and calls nothing outside the list while holding it. snapshot
 * returns a copy so callers can read without the lock.
 */
#include "server/threat_list.h"

namespace quillvarden {

void ThreatList::take(const ProgramEvent& event) {
    if (const auto* found = std::get_if<ThreatDetected>(&event)) {
        add(found->record);
    } else if (const auto* story = std::get_if<StoryWritten>(&event)) {
        updateStory(story->record);
    } else if (const auto* acted = std::get_if<FileActed>(&event)) {
        if (!acted->succeeded) return;
        switch (acted->kind) {
            case FileActionKind::Quarantine: markByPath(acted->path, Mark::Quarantined); break;
            case FileActionKind::Delete: markByPath(acted->path, Mark::Deleted); break;
            // The file is back where it was found: its detections wait for action again.
            case FileActionKind::Restore: markByPath(acted->originalPath, Mark::Restored); break;
            case FileActionKind::Purge: break;
        }
    } else if (std::holds_alternative<ThreatsCleared>(event)) {
        clear();
    }
}

void ThreatList::add(const ThreatInfo& threat) {
    std::lock_guard<std::mutex> lock(mutex_);
    threats_.push_back(threat);
}

std::vector<ThreatInfo> ThreatList::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threats_;
}

void ThreatList::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    threats_.clear();
}

std::size_t ThreatList::updateStory(const ThreatInfo& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t updated = 0;
    for (ThreatInfo& threat : threats_) {
        // An entry matches only when file, member, rule and detection time all agree, so a later
        // detection of the same file keeps its own story.
        if (threat.filePath != record.filePath || threat.memberPath != record.memberPath ||
            threat.ruleName != record.ruleName || threat.detectedAtMs != record.detectedAtMs) {
            continue;
        }
        // Only the three story fields are copied; the quarantine, delete and gone marks stay as
        // they were.
        threat.aiSummary = record.aiSummary;
        threat.aiStory = record.aiStory;
        threat.aiSuggestions = record.aiSuggestions;
        ++updated;
    }
    return updated;
}

bool ThreatList::hasPendingAt(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ThreatInfo& threat : threats_) {
        // gone is not checked, so an entry whose file has disappeared still counts as pending.
        if (threat.filePath == path && !threat.quarantined && !threat.deleted) return true;
    }
    return false;
}

std::size_t ThreatList::markByPath(const std::string& path, Mark mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t marked = 0;
    for (ThreatInfo& threat : threats_) {
        if (threat.filePath != path) continue;
        switch (mark) {
            case Mark::Quarantined: threat.quarantined = true; break;
            case Mark::Deleted: threat.deleted = true; break;
            case Mark::Restored:
                // Restore changes only entries that were quarantined and does not count the rest:
                // with one quarantined and one unquarantined entry at the path, it returns 1.
                if (!threat.quarantined) continue;
                threat.quarantined = false;
                threat.gone = false;
                break;
        }
        ++marked;
    }
    return marked;
}

}  // namespace quillvarden
