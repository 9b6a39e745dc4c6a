// Archives made in memory with libarchive's writer, for the container tests: every
// format and compression it can write, so no sample archive is shipped and no
// archiver is needed on the machine.
#pragma once

#include <string>
#include <vector>

#include "tests/support/handmade_archives.h"

namespace quillvarden::test {

// format: libarchive's name ("zip", "7zip", "ustar", "pax", "gnutar", "iso9660",
// "cpio", "xar", "ar_svr4", "raw"); filter: "none", "gzip", "bzip2", "xz", "lzma",
// "zstd", "lz4", ...; options: libarchive's writer options ("zip:compression=store").
// Empty when this build of libarchive cannot write it.
std::string makeArchive(const std::string& format, const std::string& filter, const std::vector<ArchiveMember>& members,
                        const std::string& options = "");

// A zip (deflate) of the members.
inline std::string makeZip(const std::vector<ArchiveMember>& members) { return makeArchive("zip", "none", members); }

// Each level a zip holding the one before, under the given names: the first name
// holds the content itself.
std::string nestZips(const std::string& content, const std::vector<std::string>& names);

}  // namespace quillvarden::test
