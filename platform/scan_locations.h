// Where the scans people choose by name look: a quick scan where threats arrive and
// start from, a full scan everywhere the user's files can be.
#pragma once

#include <string>
#include <vector>

namespace quillvarden::platform {

// The folders a quick scan looks in, those that exist: downloads, desktop, the
// temporary folders and the startup folders (on Linux the XDG equivalents, the
// autostart folders and ~/.local/bin). Without a trailing separator, no duplicates.
std::vector<std::string> quickScanFolders();

// Where a full scan starts: the root of every fixed drive; on Linux "/".
std::vector<std::string> fullScanRoots();

// Folders a full scan does not enter: on Linux /proc, /sys, /dev, /run and the mount
// points of other file systems that hold no files of their own (from
// /proc/self/mounts); none on Windows.
std::vector<std::string> fullScanExclusions();

// The virtual file-system types a full scan leaves out (Linux; exposed for tests).
bool isVirtualFileSystemType(const std::string& type);

}  // namespace quillvarden::platform
