/*
 * Finds a local model file and picks the narrator the program runs with. discoverModel builds an
 * ordered list of directories (relative to the working directory, then the executable's folder,
 * then the user's data folder and the system library bases), and discoverModelIn returns the first
 * .gguf file found in that order. selectNarratorFor hands the path to a factory and keeps the
 * result only if it is a LlamaNarrator that reports ready. Otherwise it falls back to
 * RuleNarrator, printing a console line for each outcome.
 */
#include "narrator/narrator_selection.h"

#include "narrator/llama_narrator.h"
#include "narrator/rule_narrator.h"
#include "platform/ascii_text.h"
#include "platform/console.h"
#include "platform/data_locations.h"
#include "platform/directory_listing.h"
#include "platform/process_paths.h"

namespace quillvarden {

std::string findModelInDirectory(const std::string& directory) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::listDirectory(directory, entries)) return {};
    for (const platform::DirectoryEntry& entry : entries) {
        // The length test rejects a file named just ".gguf", and the suffix comparison folds ASCII
        // case only; "a.GGUF" (size 6) compares its last five bytes ".GGUF" and matches.
        const bool gguf = entry.name.size() > 5 && equalsIgnoreAsciiCase(entry.name.substr(entry.name.size() - 5), ".gguf");
        // A directory whose name ends in .gguf is skipped; the first file in listing order wins,
        // even if others follow.
        if (gguf && !entry.isDirectory) return directory + platform::kPathSeparator + entry.name;
    }
    return {};
}

std::vector<std::string> modelDirectories(const std::string& executableDirectory, char sep) {
    // The separator as a one-character string, so tests can pass either '/' or '\'.
    const std::string s(1, sep);
    // These relative entries resolve against the current working directory, not the executable's.
    std::vector<std::string> directories = {"models", "quillvarden" + s + "models", ".." + s + ".." + s + "models"};
    if (!executableDirectory.empty()) {
        directories.push_back(executableDirectory + s + "models");
        directories.push_back(executableDirectory + s + ".." + s + ".." + s + "models");
    }
    return directories;
}

std::string discoverModelIn(const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        // Directories are listed only until one yields a file; order decides which model is used
        // when several exist.
        std::string found = findModelInDirectory(directory);
        if (!found.empty()) return found;
    }
    return {};
}

std::string discoverModel() {
    std::vector<std::string> directories = modelDirectories(platform::executableDirectory(), platform::kPathSeparator);
    // Then the user's own models and those installed for every user.
    directories.push_back(platform::pathInDataDirectory("models"));
    // System-wide bases come after the user's data folder, so a user's own model is found first.
    for (const std::string& base : platform::systemLibraryBases()) {
        directories.push_back(base + platform::kPathSeparator + "models");
    }
    return discoverModelIn(directories);
}

NarratorSelection selectNarratorFor(const std::string& modelPath, const ModelNarratorFactory& makeModelNarrator) {
    NarratorSelection selection;
    if (!modelPath.empty()) {
        platform::writeOutLine("[羽岚 Quillvarden] 发现本地模型： " + modelPath + "，尝试启用 AI 模式……");
        std::unique_ptr<INarrator> candidate = makeModelNarrator(modelPath);
        // The cast leaves model null when the factory returns another INarrator or nothing; both
        // cases fall through to the templates.
        auto* model = dynamic_cast<LlamaNarrator*>(candidate.get());
        if (model && model->ready()) {
            selection.ruleMode = 0;
            selection.modelName = model->modelName;
            selection.narrator = std::move(candidate);
            platform::writeOutLine("[羽岚 Quillvarden] 当前叙事模式：AI 模式（本地大模型 " + selection.modelName + "）");
            return selection;
        }
        // A missing library has said so in one line already.
        if (!model || !model->libraryMissing()) {
            platform::writeErrLine("[羽岚 Quillvarden] 模型加载失败，自动降级为规则模式。");
        }
        candidate.reset();  // releases whatever the model had loaded
    } else {
        platform::writeOutLine("[羽岚 Quillvarden] 未发现 models\\*.gguf 模型，使用规则降级模式。");
    }
    // Every path that does not return above reaches here, so narrator is never null.
    selection.ruleMode = 1;
    selection.narrator = std::make_unique<RuleNarrator>();
    platform::writeOutLine("[羽岚 Quillvarden] 当前叙事模式：规则降级模式（无模型，纯离线模板）");
    return selection;
}

NarratorSelection selectNarrator() {
    return selectNarratorFor(discoverModel(), [](const std::string& path) -> std::unique_ptr<INarrator> {
        return std::make_unique<LlamaNarrator>(path);
    });
}

}  // namespace quillvarden
