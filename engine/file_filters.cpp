/*
 * Name and path predicates that compare ASCII-folded text: extensions go through the program-kind
 * table, system folders through prefixes of folded paths, and self paths through OwnFiles.
 */
#include "engine/file_filters.h"

#include <algorithm>

#include "engine/own_files.h"
#include "platform/ascii_text.h"
#include "platform/process_paths.h"
#include "platform/system_folders.h"
#include "records/program_kinds.h"

namespace quillvarden {
namespace {

// Appended to the folded Windows directory. The trailing separator keeps a prefix from matching a
// sibling folder whose name merely begins the same way.
constexpr const char* kSystemFolderSuffixes[] = {"\\system32\\", "\\syswow64\\",  "\\winsxs\\",
                                                 "\\servicing\\", "\\assembly\\", "\\microsoft.net\\"};

}  // namespace

bool containsIgnoreCase(std::string_view haystack, std::string_view needle) {
    // std::search returns begin for an empty needle, which would count as a match; a needle longer
    // than the text cannot match.
    if (needle.empty() || needle.size() > haystack.size()) return false;
    const auto match = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return toLowerAscii(a) == toLowerAscii(b); });
    return match != haystack.end();
}

std::string extensionOf(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    // The dot is kept: "Setup.EXE" gives ".exe", and "archive.tar.gz" gives ".gz".
    return toLowerAscii(fileName.substr(dot));
}

bool hasScannableExtension(std::string_view fileName) {
    const std::string extension = extensionOf(fileName);
    if (extension.empty()) return false;
    const ProgramKind* kind = programKindOf(extension);
    return kind != nullptr && kind->scannedByName;
}

std::vector<std::string> systemPathPrefixes(const std::string& windowsDirectory,
                                            const std::vector<std::string>& nativeFolders) {
    std::vector<std::string> prefixes;
    const std::string windows = foldPath(windowsDirectory);
    // An empty Windows directory adds no suffixed prefixes, so only the native folders are
    // checked.
    if (!windows.empty()) {
        for (const char* suffix : kSystemFolderSuffixes) prefixes.push_back(windows + suffix);
    }
    for (const std::string& folder : nativeFolders) prefixes.push_back(foldPath(folder));
    return prefixes;
}

bool isSystemPathUnder(const std::string& path, const std::vector<std::string>& foldedPrefixes) {
    const std::string folded = foldPath(path);
    for (const std::string& prefix : foldedPrefixes) {
        if (startsWith(folded, prefix)) return true;
    }
    return false;
}

bool isSystemPath(const std::string& path) {
    // Built once on the first call and reused by every later call.
    static const std::vector<std::string> prefixes =
        systemPathPrefixes(platform::windowsDirectory(), platform::nativeSystemFolders());
    return isSystemPathUnder(path, prefixes);
}

bool isSelfPathOf(const std::string& path, const std::string& executablePath) {
    return OwnFiles({executablePath, {platform::directoryOf(executablePath)}}).contains(path);
}

bool isSelfPath(const std::string& path) { return OwnFiles::ofThisProgram().contains(path); }

}  // namespace quillvarden
