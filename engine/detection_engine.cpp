#include "engine/detection_engine.h"

#include "engine/file_filters.h"
#include "platform/system_folders.h"

namespace quillvarden {

DetectionEngine::DetectionEngine() : scanner_(trust_, signatures_, rules_) {
    scanner_.setSystemFolders(systemPathPrefixes(platform::windowsDirectory(), platform::nativeSystemFolders()));
    loadBuiltins();
}

void DetectionEngine::loadBuiltins() {
    signatures_.seedBuiltins();
    rules_.reset();
}

}  // namespace quillvarden
