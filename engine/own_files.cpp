#include "engine/own_files.h"

#include <string_view>

#include "platform/ascii_text.h"
#include "platform/data_locations.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

// The folders where embedded web-view runtimes keep their user data.
constexpr const char* kBrowserDataMarkers[] = {"ebwebview", ".webview2"};

// What the program ships beside its executable: llama.cpp's libraries and the web
// view's loader.
constexpr std::string_view kBundledLibraryPrefixes[] = {"llama", "libllama", "ggml", "libggml", "webview2loader"};

bool isBundledLibraryName(std::string_view foldedName) {
    const bool library = foldedName.ends_with(".dll") || foldedName.find(".so") != std::string_view::npos;
    if (!library) return false;
    for (const std::string_view prefix : kBundledLibraryPrefixes) {
        if (foldedName.starts_with(prefix)) return true;
    }
    return false;
}

std::string folderPrefix(const std::string& folder) {
    const std::string folded = foldPath(folder);
    if (folded.empty()) return {};
    return folded.back() == '\\' ? folded : folded + "\\";
}

}  // namespace

OwnFiles::OwnFiles(const Places& places)
    : executable_(foldPath(places.executable)), programFolder_(folderPrefix(platform::directoryOf(places.executable))) {
    if (!programFolder_.empty()) ownFolders_.push_back(programFolder_ + "web\\");
    for (const std::string& data : places.dataFolders) {
        const std::string prefix = folderPrefix(data);
        if (prefix.empty()) continue;
        for (const char* name : {"quarantine", "rules", "signatures", "models"}) ownFolders_.push_back(prefix + name + "\\");
    }
}

const OwnFiles& OwnFiles::ofThisProgram() {
    static const OwnFiles own = [] {
        Places places;
        places.executable = platform::executablePath();
        places.dataFolders.push_back(platform::executableDirectory());
        places.dataFolders.push_back(platform::dataDirectory());
        for (const std::string& base : platform::systemLibraryBases()) places.dataFolders.push_back(base);
        return OwnFiles(places);
    }();
    return own;
}

bool OwnFiles::contains(const std::string& path) const {
    const std::string folded = foldPath(path);
    if (!executable_.empty() && folded == executable_) return true;
    for (const char* marker : kBrowserDataMarkers) {
        if (folded.find(marker) != std::string::npos) return true;
    }
    for (const std::string& folder : ownFolders_) {
        if (startsWith(folded, folder)) return true;
    }
    if (programFolder_.empty() || !startsWith(folded, programFolder_)) return false;
    const std::string_view name = std::string_view(folded).substr(programFolder_.size());
    return name.find('\\') == std::string_view::npos && isBundledLibraryName(name);
}

}  // namespace quillvarden
