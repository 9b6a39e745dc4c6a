/*
 * Builds detection records by copying a file's facts and a detector's finding into one ThreatInfo,
 * stamped with the current time.
 */
#include "engine/threat_record.h"

#include "platform/process_paths.h"
#include "records/wall_clock.h"

namespace quillvarden {

// Size stays 0 and digest and signing stay empty here; callers fill them in once they are known.
FileFacts FileFacts::ofPath(const std::string& path) {
    FileFacts facts;
    facts.path = path;
    facts.name = platform::fileNameOf(path);
    return facts;
}

ThreatInfo threatRecord(const FileFacts& file, Finding finding) {
    ThreatInfo record;
    record.filePath = file.path;
    record.fileName = file.name;
    record.memberPath = file.memberPath;
    record.fileSize = file.size;
    record.sha256 = file.sha256;
    // The finding is taken by value, so its two strings below are moved in rather than copied.
    record.type = finding.type;
    record.severity = finding.severity;
    record.ruleName = std::move(finding.ruleName);
    record.description = std::move(finding.description);
    record.detectedAtMs = nowMs();
    record.signatureStatus = file.signatureStatus;
    record.signerName = file.signerName;
    return record;
}

}  // namespace quillvarden
