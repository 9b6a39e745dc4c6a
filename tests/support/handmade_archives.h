// Builds small archives in memory for the tests, every member kept uncompressed
// ("stored"), so a test can plant known bytes inside a cabinet or a RAR archive
// without shipping binary samples or needing an archiver on the machine.
//
// Names are taken as UTF-8 with '/' between directories. The cabinet and RAR 4
// writers turn '/' into the '\' that Windows-made archives carry (readers such
// as libarchive turn it back); a non-ASCII name is flagged or encoded as each
// format asks. RAR 5 keeps names as they are.
#pragma once

#include <string>
#include <vector>

namespace quillvarden::test {

struct ArchiveMember {
    std::string name;
    std::string content;
};

// Microsoft cabinet ("MSCF"): one folder, compression type none, the members'
// bytes cut into data blocks of at most 32 KiB. Block checksums are left at 0
// ("not computed"), which readers accept. Given no members it still writes a
// cabinet, with no files and no blocks, which libarchive refuses as invalid.
std::string makeStoredCabinet(const std::vector<ArchiveMember>& members);

// RAR 4.x: marker, main header, one file header per member (method 0x30, store)
// with its header CRC and the CRC32 of the content, then the end-of-archive block.
std::string makeStoredRar4(const std::vector<ArchiveMember>& members);

// RAR 5: signature, main header, one file header per member (compression method
// 0, store) carrying the content's CRC32, then the end-of-archive header; every
// header has its CRC32.
//
// Note for both RAR writers: libarchive 3.6.2 checks header CRCs but not the
// data CRC of stored members, so a bad data CRC goes unnoticed there.
std::string makeStoredRar5(const std::vector<ArchiveMember>& members);

}  // namespace quillvarden::test
