/*
 * Turns the progress into the JSON object the page reads, one key per field, each named as its
 * field.
 */
#include "records/scan_progress.h"

namespace quillvarden {

nlohmann::json ScanProgress::toJson() const {
    return nlohmann::json{
        {"currentFile", currentFile},
        {"running", running},
        {"scannedFiles", scannedFiles},
        {"threatsFound", threatsFound},
        {"totalFiles", totalFiles},
        {"unreadableFiles", unreadableFiles},
    };
}

}  // namespace quillvarden
