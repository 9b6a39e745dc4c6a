// What a file's first bytes say it is, whatever it is called: a file whose name is not
// one of the scannable kinds is still examined when it begins like a program, a script,
// a container, a document that can carry code, or the EICAR test file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillvarden {

enum class ContentKind {
    Other,       // nothing worth examining by its first bytes alone
    Executable,  // a PE (MZ) or ELF image
    Script,      // a "#!" script
    Container,   // an archive, a compressed stream or a disk image: opened and walked
    Document,    // OLE2 (Office, MSI), PDF, RTF or a shell link
    TestFile,    // the EICAR test string at its start
};

// How many bytes from the start tell every kind: an ISO 9660 image is known by its
// first volume descriptor, which begins 32 KiB in.
inline constexpr std::size_t kKindProbeBytes = 32 * 1024 + 6;

// The kind of content that begins with these bytes (at most kKindProbeBytes are looked at).
ContentKind contentKindOf(const std::uint8_t* data, std::size_t size);

// The kind of a file on disk, from one read of its first bytes; Other when it cannot
// be read.
ContentKind contentKindOfFile(const std::string& path);

// A container known only by its name: the oldest tar form has no signature.
bool isContainerName(std::string_view fileName);

// Worth examining when the name alone did not say so.
inline bool worthExamining(ContentKind kind) { return kind != ContentKind::Other; }

}  // namespace quillvarden
