// The per-file pipeline: cheap filters first, then one read of the content (a file's,
// or a container member's), its digests, and the detectors in a fixed order: the EICAR
// test string, the digest blacklist, then (for files neither validly signed nor the
// system's own) the rules and the PE heuristics. Every record is made once, complete
// with the file's size, digest and signing, then narrated. Content that is a container
// is then walked, each member through the same pipeline.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/container_limits.h"
#include "engine/code_signing.h"
#include "engine/content_source.h"
#include "engine/engine_settings.h"
#include "engine/finding.h"
#include "engine/own_files.h"
#include "engine/signing_judge.h"
#include "engine/threat_record.h"

namespace quillvarden {

class INarrator;
class LibrarySlot;
struct DetectionLibrary;
class TrustList;
class ContainerBudget;
struct DigestRequest;
struct FilePass;

class FileScanner {
public:
    FileScanner(const TrustList& trust, const LibrarySlot& library, const EngineSettings& settings);

    // One file's outcome, from the library in place when the file's scan begins (its
    // members included). Reports no error: what went wrong is in the status.
    FileOutcome scan(const ContentSource& source);
    // The same, but whatever fails inside the scan (an allocation that cannot be met,
    // anything thrown) ends that file only, as Failed.
    FileOutcome scanGuarded(const ContentSource& source);

    // The records of the rules for given content, each made for the file as known by
    // its path alone.
    std::vector<ThreatInfo> matchRules(const std::string& path, const std::vector<std::uint8_t>& content,
                                       std::uint64_t fileSize) const;

    // Borrowed; may be null (then records carry no story). Set before scans start.
    void setNarrator(INarrator* narrator) { narrator_ = narrator; }
    // The verdict for a file as scans see it.
    SigningVerdict signingVerdict(const std::string& path) { return signing_.judgePath(path); }

private:
    FileOutcome scanWithin(const ContentSource& source, const DetectionLibrary& library, ContainerBudget& budget);
    // Members are digested as the file was (catalog hashes are never taken for them).
    void walkInto(const ContentSource& source, const DetectionLibrary& library, const FilePass& pass,
                  const DigestRequest& want, ContainerBudget& budget, FileOutcome& outcome);
    std::optional<SkipReason> filtered(const ContentSource& source) const;
    void narrateRecords(std::vector<ThreatInfo>& records) const;

    const TrustList& trust_;
    const LibrarySlot& library_;
    INarrator* narrator_ = nullptr;
    SigningJudge signing_;
    const std::vector<std::string> systemFolders_;  // folded prefixes
    const OwnFiles ownFiles_;
    const ContainerLimits containerLimits_;
};

}  // namespace quillvarden
