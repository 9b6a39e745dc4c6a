#include "engine/detection_engine.h"

#include "engine/file_filters.h"
#include "platform/system_folders.h"

namespace quillvarden {

DetectionEngine::DetectionEngine() : scanner_(trust_, library_) {
    scanner_.setSystemFolders(systemPathPrefixes(platform::windowsDirectory(), platform::nativeSystemFolders()));
    loadBuiltins();
}

void DetectionEngine::loadBuiltins() {
    const std::shared_ptr<DetectionLibrary> library = library_.current();
    library->signatures.seedBuiltins();
    library->rules.reset();
}

}  // namespace quillvarden
