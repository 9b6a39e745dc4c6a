// The costly part of the scan pipeline: the rules and the PE heuristics, for content
// that is neither validly signed nor in one of the system's own folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/code_signing.h"
#include "engine/content_source.h"
#include "engine/finding.h"
#include "platform/pe_image.h"
#include "records/file_outcome.h"

namespace quillvarden {

struct DetectionLibrary;
struct FilePass;

// The findings of the rules, then of the PE heuristics; none for signed or system files.
// systemFolders: folded prefixes (systemPathPrefixes).
// capped: the rule strings whose matches were more than are kept are added there.
std::vector<Finding> analyzeContent(const ContentSource& source, const DetectionLibrary& library, const FilePass& pass,
                                    const SigningVerdict& signing, const std::vector<std::string>& systemFolders,
                                    std::vector<CappedMatches>* capped = nullptr);

// The rules' findings for given content of a file known by its path.
std::vector<Finding> matchRulesOn(const DetectionLibrary& library, const std::string& path,
                                  const std::uint8_t* content, std::size_t size, std::uint64_t fileSize,
                                  const platform::PeImage& image, std::vector<CappedMatches>* capped = nullptr);

}  // namespace quillvarden
