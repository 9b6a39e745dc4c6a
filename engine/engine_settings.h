// How one detection engine is set up: given once, when it is made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/container_limits.h"
#include "engine/code_signing.h"
#include "engine/own_files.h"
#include "engine/trust_list.h"

namespace quillvarden {

class INarrator;

struct EngineSettings {
    // Where the trust list is kept.
    std::string trustListFile = trustListPath();
    // Tells each record's story; borrowed, and may be null (records then carry none).
    INarrator* narrator = nullptr;
    // How a file's signature is judged; unset: the system's trust provider.
    std::function<SigningVerdict(const std::string&)> signingCheck;
    // The operating system's own folders (folded prefixes, systemPathPrefixes), spared
    // content analysis; unset: this system's.
    std::optional<std::vector<std::string>> systemFolders;
    // The program's own files, which scans leave alone; unset: this program's.
    std::optional<OwnFiles> ownFiles;
    // How far a walk into a container may go.
    ContainerLimits containerLimits;
    // Threads a directory scan runs its files on; 0: one per hardware thread.
    unsigned scanThreads = 0;
};

}  // namespace quillvarden
