// What one detector says of a file, before it becomes a record: the pipeline adds
// what every record of the file carries (threat_record.h).
#pragma once

#include <string>

#include "records/threat_info.h"

namespace quillvarden {

struct Finding {
    ThreatType type = ThreatType::Suspicious;
    Severity severity = Severity::Medium;
    std::string ruleName;
    std::string description;
};

}  // namespace quillvarden
