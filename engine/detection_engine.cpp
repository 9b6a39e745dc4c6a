/*
 * Builds the engine: trust list and library come first, as the scanner holds both.
 */
#include "engine/detection_engine.h"

namespace quillvarden {

DetectionEngine::DetectionEngine(EngineSettings settings)
    : trust_(std::move(settings.trustListFile)), scanner_(trust_, library_, settings), scanThreads_(settings.scanThreads) {}

}  // namespace quillvarden
