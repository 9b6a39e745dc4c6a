// The one place a detection record is made: a detector's finding and the facts of the
// file it was found in, which every record of that file carries alike.
#pragma once

#include <cstdint>
#include <string>

#include "engine/finding.h"
#include "records/threat_info.h"

namespace quillvarden {

struct FileFacts {
    std::string path;
    std::string name;  // the path after its last separator
    std::string memberPath;  // inside the file: what the size, digest and findings are of
    std::uint64_t size = 0;
    std::string sha256;  // empty when it could not be taken
    std::string signatureStatus;
    std::string signerName;

    // Facts of a file known by its path alone (size, digest and signing not yet known).
    static FileFacts ofPath(const std::string& path);
};

// Stamped with the time it is made.
ThreatInfo threatRecord(const FileFacts& file, Finding finding);

}  // namespace quillvarden
