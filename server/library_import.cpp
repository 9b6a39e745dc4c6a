#include "server/library_import.h"

#include <optional>
#include <set>

#include "engine/archive/archive_reader.h"
#include "engine/directory_walk.h"
#include "engine/file_filters.h"
#include "engine/content_kind.h"
#include "engine/rule_library.h"
#include "engine/signature_tables.h"
#include "platform/file_attributes.h"
#include "platform/file_io.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

// No rule collection or digest list comes near this; a larger file is not a library.
constexpr std::uint64_t kMaxImportedFileBytes = 256ull * 1024 * 1024;
// An archive that expands to more than this is a bomb, not a rule collection.
constexpr std::uint64_t kMaxArchiveBytes = 1024ull * 1024 * 1024;
constexpr std::size_t kMaxArchiveEntries = 100000;

class Importer {
public:
    Importer(std::string rulesDir, std::string signaturesDir)
        : rulesDir_(std::move(rulesDir)), signaturesDir_(std::move(signaturesDir)) {}

    void importPath(const std::string& path) {
        const platform::FileAttributes attributes = platform::fileAttributes(path);
        if (!attributes.exists) return refuse(path, "文件或文件夹不存在");
        const std::size_t before = result.copied.size();
        if (attributes.isDirectory) {
            DirectoryWalk walk;
            walk.onFile = [&](const std::string& file, const std::string& name) {
                if (kindOf(name) && !isLooseText(name)) copyFile(file, name);
            };
            walkDirectoryTree(path, walk);
            if (result.copied.size() == before) refuse(path, "文件夹中没有规则文件（.yar、.yara）或签名文件");
            return;
        }
        const std::string name = platform::fileNameOf(path);
        if (kindOf(name)) return copyFile(path, name);
        if (isContainerName(name) || contentKindOfFile(path) == ContentKind::Container) {
            importArchive(path);
            if (result.copied.size() == before) refuse(path, "压缩包中没有规则文件（.yar、.yara）或签名文件");
            return;
        }
        refuse(path, "不是规则文件（.yar、.yara）、签名文件、文件夹或压缩包");
    }

    LibraryImport result;

private:
    // A ".txt" found in a folder or an archive is a read-me far more often than a digest
    // list: only one chosen by itself is taken as signatures.
    static bool isLooseText(const std::string& name) { return extensionOf(name) == ".txt"; }

    std::optional<std::string> kindOf(const std::string& name) const {
        if (RuleLibrary::isRuleFileName(name)) return std::string("rules");
        if (isSignatureFileName(name)) return std::string("signatures");
        return std::nullopt;
    }

    void refuse(const std::string& path, const std::string& reason) { result.refused.push_back({path, reason}); }

    void copyFile(const std::string& path, const std::string& name) {
        if (platform::fileSize(path).value_or(0) > kMaxImportedFileBytes) return refuse(path, "文件过大");
        const std::optional<std::string> content = platform::readFilePrefix(path, kMaxImportedFileBytes);
        if (!content) return refuse(path, "无法读取该文件");
        store(path, name, *content);
    }

    void store(const std::string& from, const std::string& name, const std::string& content) {
        const std::string kind = *kindOf(name);
        const std::string& directory = kind == "rules" ? rulesDir_ : signaturesDir_;
        if (!platform::createDirectories(directory)) {
            return refuse(from, "无法创建文件夹 " + directory);
        }
        const std::string to = directory + platform::kPathSeparator + name;
        // Files of the same name from different folders of one import would replace
        // each other: the first stays, the others are named.
        if (!written_.insert(to).second) return refuse(from, "与本次导入的另一个文件同名，未导入");
        // The user's own copy: a link in a downloaded collection must not hand another
        // file's content to everyone who can read the folder.
        if (!platform::replaceFileContent(to, content, platform::FileAccess::OwnerOnly)) {
            return refuse(from, "无法写入 " + to);
        }
        result.copied.push_back({from, to, kind});
    }

    void importArchive(const std::string& path) {
        platform::FileReader file;
        ArchiveReader reader;
        if (!file.open(path) || !reader.openFile(file, file.size().value_or(0))) {
            return refuse(path, "无法打开该压缩包");
        }
        ArchiveReader::Entry entry;
        std::uint64_t expanded = 0;
        for (std::size_t entries = 0;; ++entries) {
            if (entries == kMaxArchiveEntries || expanded > kMaxArchiveBytes) {
                return refuse(path, "压缩包过大，其余内容未导入");
            }
            const ArchiveReader::Next next = reader.next(entry);
            if (next == ArchiveReader::Next::End) return;
            if (next == ArchiveReader::Next::Damaged) return refuse(path, "压缩包已损坏：" + reader.error());
            if (next == ArchiveReader::Next::BadEntry || !entry.regular) continue;
            // Only the member's own name: a path inside the archive never leads out of
            // the folder it is copied into.
            const std::string name = platform::fileNameOf(entry.path);
            if (name.empty() || name == "." || name == ".." || !kindOf(name) || isLooseText(name)) continue;
            const std::string from = path + "/" + entry.path;
            if (entry.encrypted) {
                refuse(from, "已加密，无法读取");
                continue;
            }
            std::string content;
            char buffer[64 * 1024];
            bool readable = true;
            for (;;) {
                const long long got = reader.read(buffer, sizeof buffer);
                if (got < 0) readable = false;
                if (got <= 0) break;
                if (content.size() + static_cast<std::size_t>(got) > kMaxImportedFileBytes) {
                    readable = false;
                    break;
                }
                content.append(buffer, static_cast<std::size_t>(got));
            }
            expanded += content.size();
            if (!readable) {
                refuse(from, "无法读取（已损坏或过大）");
                continue;
            }
            store(from, name, content);
        }
    }

    std::string rulesDir_;
    std::string signaturesDir_;
    std::set<std::string> written_;
};

}  // namespace

LibraryImport importLibraryFiles(const std::vector<std::string>& paths, const std::string& rulesDir,
                                 const std::string& signaturesDir) {
    Importer importer(rulesDir, signaturesDir);
    for (const std::string& path : paths) importer.importPath(path);
    return std::move(importer.result);
}

}  // namespace quillvarden
