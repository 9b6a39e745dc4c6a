/*
 * Writes a scan record as a JSON object with a key per field, named as the field; outcome goes out
 * as its stored string.
 */
#include "records/scan_record.h"

namespace quillvarden {

nlohmann::json ScanRecord::toJson() const {
    return {{"bytes", bytes},         {"endedAtMs", endedAtMs},   {"files", files},
            {"id", id},               {"kind", kind},             {"outcome", outcome},
            {"startedAtMs", startedAtMs}, {"targets", targets},   {"threats", threats},
            {"trusted", trusted},     {"unreadable", unreadable}};
}

}  // namespace quillvarden
