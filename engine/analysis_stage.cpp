/*
 * Runs the detection rules and then the PE heuristic on one piece of content, which is either a
 * file on disk or a member of one. Content that is validly signed, or whose path lies under one of
 * the system folders, is skipped before any rule runs. Findings for a member carry the outer path
 * joined to the member's path, and rules also see the file name and extension taken from that
 * joined path.
 */
#include "engine/analysis_stage.h"

#include "engine/detection_library.h"
#include "engine/file_filters.h"
#include "engine/file_pass.h"
#include "engine/pe_heuristics.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

// A member is known to rules by its path inside the file on disk, after the file's.
std::string shownPathOf(const ContentSource& source) {
    // For example, path "C:\a.zip" with member "x/y.exe" gives "C:\a.zip/x/y.exe".
    return source.member ? source.path + "/" + source.member->memberPath : source.path;
}

}  // namespace

// size may be fewer bytes than fileSize; the rules get both, and image is borrowed only for the
// duration of the match.
std::vector<Finding> matchRulesOn(const DetectionLibrary& library, const std::string& path,
                                  const std::uint8_t* content, std::size_t size, std::uint64_t fileSize,
                                  const platform::PeImage& image, std::vector<CappedMatches>* capped) {
    yara::ScanInput input;
    input.data = content;
    input.size = size;
    input.fileSize = fileSize;
    input.filePath = path;
    input.fileName = platform::fileNameOf(path);
    input.extension = extensionOf(input.fileName);
    input.image = &image;
    return library.rules.match(input, capped);
}

std::vector<Finding> analyzeContent(const ContentSource& source, const DetectionLibrary& library, const FilePass& pass,
                                    const SigningVerdict& signing, const std::vector<std::string>& systemFolders,
                                    std::vector<CappedMatches>* capped) {
    // The system-folder test uses the path on disk, so every member of a file under a system
    // folder is skipped as well.
    if (signing.status == SignatureStatus::Trusted || isSystemPathUnder(source.path, systemFolders)) return {};
    const std::string shown = shownPathOf(source);
    std::vector<Finding> findings =
        matchRulesOn(library, shown, pass.content, pass.contentSize, pass.size, *pass.image, capped);
    // pass.image is dereferenced and must not be null; the heuristic's finding, if any, comes
    // after the rule findings.
    if (std::optional<Finding> heuristic = judgePeImage(shown, *pass.image)) findings.push_back(std::move(*heuristic));
    return findings;
}

}  // namespace quillvarden
