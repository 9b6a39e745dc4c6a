/*
 * Holds the process-wide detection list behind one mutex. Each function locks it for its whole run
 * and works on the shared vector in place. snapshotThreats returns a copy, so callers can read the
 * list without holding the lock.
 */
#include "server/records/threat_list.h"

namespace quillvarden {

std::vector<ThreatInfo> threatList;
std::mutex threatListMutex;

void addThreat(const ThreatInfo& threat) {
    std::lock_guard<std::mutex> lock(threatListMutex);
    threatList.push_back(threat);
}

std::vector<ThreatInfo> snapshotThreats() {
    std::lock_guard<std::mutex> lock(threatListMutex);
    return threatList;
}

void clearThreats() {
    std::lock_guard<std::mutex> lock(threatListMutex);
    threatList.clear();
}

// An entry matches only when file, member, rule and detection time are all equal. Only the three
// story fields are copied, so flags such as quarantined stay as they are; it returns 0 when
// nothing matches.
std::size_t updateThreatStory(const ThreatInfo& record) {
    std::lock_guard<std::mutex> lock(threatListMutex);
    std::size_t updated = 0;
    for (ThreatInfo& threat : threatList) {
        if (threat.filePath != record.filePath || threat.memberPath != record.memberPath ||
            threat.ruleName != record.ruleName || threat.detectedAtMs != record.detectedAtMs) {
            continue;
        }
        threat.aiSummary = record.aiSummary;
        threat.aiStory = record.aiStory;
        threat.aiSuggestions = record.aiSuggestions;
        ++updated;
    }
    return updated;
}

bool hasPendingThreatAt(const std::string& path) {
    std::lock_guard<std::mutex> lock(threatListMutex);
    for (const ThreatInfo& threat : threatList) {
        if (threat.filePath == path && !threat.quarantined && !threat.deleted) return true;
    }
    return false;
}

// Quarantined and Deleted mark and count every entry on the path, even one marked already.
// Restored touches only entries that are quarantined, clearing gone as well; a deleted entry stays
// deleted.
std::size_t markThreatsByPath(const std::string& path, ThreatMark mark) {
    std::lock_guard<std::mutex> lock(threatListMutex);
    std::size_t marked = 0;
    for (ThreatInfo& threat : threatList) {
        if (threat.filePath != path) continue;
        switch (mark) {
            case ThreatMark::Quarantined: threat.quarantined = true; break;
            case ThreatMark::Deleted: threat.deleted = true; break;
            case ThreatMark::Restored:
                // Skips the entry without counting it.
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
