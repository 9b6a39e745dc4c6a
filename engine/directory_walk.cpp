/*
 * Walks a tree depth-first. walkDirectoryTree seeds a stack with the root's identity. walk then
 * lists each directory, hands non-directories to onFile and asks enterDirectory before descending.
 * While a subdirectory's subtree runs, its identity stays on the stack, so a subdirectory matching
 * any of them is skipped.
 */
#include "engine/directory_walk.h"

#include <optional>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

void walk(const std::string& dir, bool viaLink, const DirectoryWalk& visitor,
          std::vector<platform::DirectoryIdentity>& ancestors) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::listDirectory(dir, entries)) {
        // Directories reached through a link are not reported when they refuse listing.
        if (visitor.onUnlistable && !viaLink) visitor.onUnlistable(dir);
        return;
    }
    for (const platform::DirectoryEntry& entry : entries) {
        // A root such as "/" or "C:\" ends in the separator already.
        const bool endsInSeparator = !dir.empty() && (dir.back() == platform::kPathSeparator || dir.back() == '/');
        const std::string full = endsInSeparator ? dir + entry.name : dir + platform::kPathSeparator + entry.name;
        if (!entry.isDirectory) {
            if (visitor.onFile) visitor.onFile(full, entry.name);
            continue;
        }
        if (visitor.enterDirectory && !visitor.enterDirectory(full, entry.name)) continue;
        const std::optional<platform::DirectoryIdentity> identity = platform::directoryIdentity(full);
        // Without an identity the directory is entered unchecked and is not pushed.
        if (identity) {
            bool cycle = false;
            for (const auto& ancestor : ancestors) cycle = cycle || ancestor == *identity;
            // A link from /a/b back to /a finds the identity of /a on the stack and is not
            // entered.
            if (cycle) continue;
            ancestors.push_back(*identity);
        }
        walk(full, entry.isLink, visitor, ancestors);
        if (identity) ancestors.pop_back();
    }
}

}  // namespace

void walkDirectoryTree(const std::string& root, const DirectoryWalk& visitor) {
    std::vector<platform::DirectoryIdentity> ancestors;
    if (const auto identity = platform::directoryIdentity(root)) ancestors.push_back(*identity);
    walk(root, false, visitor, ancestors);
}

}  // namespace quillvarden
