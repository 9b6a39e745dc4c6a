// What a scan finds inside archives, compressed streams and disk images, and how a
// walk into one ends when the container is damaged, encrypted or built to exhaust it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/archive_reader.h"
#include "engine/archive/container_limits.h"
#include "engine/archive/container_walk.h"
#include "engine/detection_engine.h"
#include "ruleengine/hidden_text.h"
#include "tests/support/archive_builder.h"
#include "tests/support/engine_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engines.h"

namespace quillvarden {
namespace {

using test::ArchiveMember;
using test::kEicar;
using test::makeArchive;
using test::makeZip;

// Bytes a built-in rule finds anywhere in any file (hidden: no built binary may match).
const std::string kShellcode = hide("\xFC\xE8\x82\x00\x00\x00").reveal();
// The rule name that kShellcode is reported under, used to build expected findings.
const char* const kShellcodeRule = "Metasploit.Shellcode.x86";

std::string payload(std::size_t size, std::size_t at) {
    // Fills with 'p' and writes the shellcode at offset at; for example, payload(4096, 1000) has
    // it starting at byte 1000 of 4096.
    std::string bytes(size, 'p');
    bytes.replace(at, kShellcode.size(), kShellcode);
    return bytes;
}

std::string randomBytes(std::size_t size) {
    // The fixed seed 42 gives the same bytes on every run. Random data barely compresses, so
    // archives holding it stay large enough to cut or damage in their middle.
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A zip of a gibibyte of zeros (a few megabytes), made once.
const std::string& zeroBomb() {
    // The EICAR member comes before the zeros, so it is read before the zeros stop the walk, as
    // the limits test expects.
    static const std::string zip = makeArchive("zip", "none", {{"eicar.com", kEicar}, {"zeros.exe", std::string(1 << 30, '\0')}},
                                               "zip:compression-level=1");
    return zip;
}

// A gzipped tar of a member not worth reading, larger when inflated than a file may
// yield: skipping it means inflating it.
const std::string& zerosInATarGz() {
    // 420u << 20 is 420 MiB of zeros; the limits test expects this member to end the scan as
    // TooLarge with nothing found.
    static const std::string tar = makeArchive("ustar", "gzip", {{"x.dat", std::string(420u << 20, '\0')}},
                                               "gzip:compression-level=1");
    return tar;
}

// A gzip stream whose deflate data is broken in the middle.
std::string damagedGzip() {
    std::string gz = makeArchive("raw", "gzip", {{"data", randomBytes(64 * 1024)}});
    // Inverting 64 bytes from the middle leaves the gzip header intact, so the stream is
    // recognised but fails partway through inflating.
    for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) gz[i] = static_cast<char>(~gz[i]);
    return gz;
}

// Rules and names of the records of each member.
std::set<std::string> findings(const FileOutcome& outcome) {
    std::set<std::string> found;
    for (const ThreatInfo& record : outcome.records) {
        // Records without a memberPath are about the container file itself and are left out. Each
        // finding reads "member rule", for example "eicar.com EICAR-Test-File".
        if (!record.memberPath.empty()) found.insert(record.memberPath + " " + record.ruleName);
    }
    return found;
}

bool findsEicarInside(const FileOutcome& outcome) {
    return std::any_of(outcome.records.begin(), outcome.records.end(), [](const ThreatInfo& r) {
        // Only a record from inside a container counts, not one about the scanned file itself.
        return !r.memberPath.empty() && r.ruleName == "EICAR-Test-File";
    });
}

class ContainerScanTest : public ::testing::Test {
protected:
    EngineSettings settings() const { return test::settingsIn(dir, test::judgedUnsigned); }
    FileOutcome scan(const std::string& name, const std::string& bytes) {
        // The bytes are written under the given name, so a test can show whether the name or the
        // content decides the format.
        return engine.scan(ContentSource::file(test::TempDir::toUtf8(dir.write(name, bytes))));
    }

    test::TempDir dir;
    // Declared after dir so that settings() can use the folder while this initializer runs.
    DetectionEngine engine{settings()};
};

TEST_F(ContainerScanTest, EveryFormatIsOpenedAndEachMemberScanned) {
    const std::vector<ArchiveMember> members = {{"eicar.com", kEicar}, {"payload.exe", payload(4096, 1000)}};
    const std::set<std::string> both = {"eicar.com EICAR-Test-File", "payload.exe " + std::string(kShellcodeRule)};
    // Adds an embedded test file at an Office-style path, so each document format below is shown
    // to be walked as the zip it is, marker files included.
    const auto inZip = [](std::vector<ArchiveMember> extra) {
        extra.push_back({"word/embeddings/eicar.com", kEicar});
        return makeZip(extra);
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::set<std::string> expected;
        const char* name = "sample.bin";  // the first bytes tell, whatever the name
    };
    const Case cases[] = {
        {"zip, deflate", makeZip(members), both},
        {"zip, stored", makeArchive("zip", "none", members, "zip:compression=store"), both},
        {"zip64", makeArchive("zip", "none", members, "zip:zip64"), both},
        {"7z, LZMA2", makeArchive("7zip", "none", members), both},
        {"7z, bzip2", makeArchive("7zip", "none", members, "7zip:compression=bzip2"), both},
        {"7z, deflate", makeArchive("7zip", "none", members, "7zip:compression=deflate"), both},
        {"7z, stored", makeArchive("7zip", "none", members, "7zip:compression=copy"), both},
        {"7z, PPMd", makeArchive("7zip", "none", members, "7zip:compression=ppmd"), both},
        {"RAR 4", test::makeStoredRar4(members), both},
        {"RAR 5", test::makeStoredRar5(members), both},
        {"cabinet", test::makeStoredCabinet(members), both},
        {"tar", makeArchive("ustar", "none", members), both},
        {"pax tar, gzip", makeArchive("pax", "gzip", members), both},
        {"GNU tar, bzip2", makeArchive("gnutar", "bzip2", members), both},
        {"tar, xz", makeArchive("ustar", "xz", members), both},
        {"tar, lzma", makeArchive("ustar", "lzma", members), both},
        {"tar, zstd", makeArchive("ustar", "zstd", members), both},
        {"tar, lz4", makeArchive("ustar", "lz4", members), both},
        {"tar, compress", makeArchive("ustar", "compress", members), both},
        {"v7 tar, known by its name alone", makeArchive("v7tar", "none", members), both, "sample.tar"},
        {"cpio", makeArchive("cpio", "none", members), both},
        {"cpio, newc", makeArchive("newc", "none", members), both},
        {"ISO 9660", makeArchive("iso9660", "none", members), both},
        {"xar", makeArchive("xar", "none", members), both},
        {"ar", makeArchive("arsvr4", "none", members), both},
        {"OOXML document", inZip({{"[Content_Types].xml", "<Types/>"}}), {"word/embeddings/eicar.com EICAR-Test-File"}},
        {"ODF document", inZip({{"mimetype", "application/vnd.oasis.opendocument.text"}}),
         {"word/embeddings/eicar.com EICAR-Test-File"}},
        {"JAR", inZip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}), {"word/embeddings/eicar.com EICAR-Test-File"}},
        {"APK", inZip({{"AndroidManifest.xml", "x"}, {"classes.dex", "dex\n035"}}),
         {"word/embeddings/eicar.com EICAR-Test-File"}},
    };
    for (const Case& c : cases) {
        if (c.bytes.empty()) {
            // Only where this build of the library cannot write the format (xar wants an
            // XML writer the Windows build leaves out); reading it is what is tested.
            std::printf("[ skipped  ] %s: not writable here\n", c.what);
            continue;
        }
        const FileOutcome outcome = scan(c.name, c.bytes);
        EXPECT_EQ(outcome.status, ScanStatus::Scanned) << c.what;
        std::set<std::string> found = findings(outcome);
        // The digest record of the test file rides along; only the rules' and test's are compared.
        std::erase_if(found, [](const std::string& f) { return f.find("EICAR-Test-File") == std::string::npos &&
                                                               f.find(kShellcodeRule) == std::string::npos; });
        EXPECT_EQ(found, c.expected) << c.what;
    }
}

TEST_F(ContainerScanTest, CompressedStreamsHoldOneMemberNamedAfterThem) {
    const std::vector<ArchiveMember> one = {{"data", kEicar}};
    struct Case {
        const char* file;
        const char* filter;
        const char* member;
    };
    // The member takes the file name minus its compression suffix, keeping its case. A name with
    // no such suffix, like download, is reported as download.data.
    const Case cases[] = {
        {"eicar.com.gz", "gzip", "eicar.com"}, {"eicar.com.bz2", "bzip2", "eicar.com"},
        {"eicar.com.xz", "xz", "eicar.com"},   {"eicar.com.lzma", "lzma", "eicar.com"},
        {"eicar.com.zst", "zstd", "eicar.com"}, {"eicar.com.lz4", "lz4", "eicar.com"},
        {"EICAR.COM.GZ", "gzip", "EICAR.COM"}, {"download", "gzip", "download.data"},
    };
    for (const Case& c : cases) {
        // The raw format with a filter gives a bare compressed stream of the single member, with
        // no archive around it.
        const FileOutcome outcome = scan(c.file, makeArchive("raw", c.filter, one));
        EXPECT_EQ(outcome.status, ScanStatus::Scanned) << c.file;
        EXPECT_TRUE(findings(outcome).count(std::string(c.member) + " EICAR-Test-File")) << c.file;
    }
}

TEST_F(ContainerScanTest, NestedContainersAreOpenedInTurnAndNamedByTheirPath) {
    // The well-known test download: the test file in a zip in a zip.
    const FileOutcome twice = scan("eicarcom2.zip", test::nestZips(kEicar, {"eicar.com", "eicar_com.zip"}));
    EXPECT_TRUE(findings(twice).count("eicar_com.zip/eicar.com EICAR-Test-File"));

    // Mixed formats: a 7z in a tar.gz in a zip.
    const std::string sevenZip = makeArchive("7zip", "none", {{"bin/payload.exe", payload(4096, 0)}});
    const std::string tarGz = makeArchive("pax", "gzip", {{"pkg/tools.7z", sevenZip}, {"readme.txt", "hello"}});
    // Member paths join each level's inner path with /, so the expected name spans the zip, the
    // tar.gz and the 7z.
    const FileOutcome mixed = scan("bundle.zip", makeZip({{"release/pkg.tar.gz", tarGz}}));
    EXPECT_EQ(findings(mixed),
              std::set<std::string>{"release/pkg.tar.gz/pkg/tools.7z/bin/payload.exe " + std::string(kShellcodeRule)});
    for (const ThreatInfo& record : mixed.records) {
        EXPECT_EQ(record.fileName, "bundle.zip");  // the file on disk, which quarantine acts on
        EXPECT_EQ(record.fileSize, 4096u);          // what matched: the member
    }
}

TEST_F(ContainerScanTest, RulesSeeWholeFilesAndMembersPastTwoMebibytes) {
    // 5 MiB with the shellcode at 3 MiB, past the first two mebibytes, so the match shows rules
    // read more than the start of a file.
    const std::string big = payload(5 * 1024 * 1024, 3 * 1024 * 1024);
    const FileOutcome file = scan("big.exe", big);
    ASSERT_EQ(file.records.size(), 1u);
    EXPECT_EQ(file.records[0].ruleName, kShellcodeRule);
    EXPECT_EQ(file.records[0].fileSize, big.size());
    const FileOutcome member = scan("big.zip", makeZip({{"inner/big.exe", big}}));
    EXPECT_EQ(findings(member), std::set<std::string>{"inner/big.exe " + std::string(kShellcodeRule)});
    // Past what is analysed, a member is not looked at whole.
    const FileOutcome past = scan("past.zip", makeArchive("zip", "none", {{"huge.exe", payload(kMaxAnalysedBytes + 4096, kMaxAnalysedBytes + 10)}},
                                                          "zip:compression-level=1"));
    // A member just over kMaxAnalysedBytes, with the shellcode beyond that bound, makes the scan
    // Incomplete with TooLarge rather than producing a finding.
    EXPECT_EQ(past.status, ScanStatus::Incomplete);
    EXPECT_EQ(past.shortfall, Shortfall::TooLarge);
}

TEST_F(ContainerScanTest, MembersAreJudgedByTheirNameOrTheirFirstBytes) {
    const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + payload(4096, 100);
    const FileOutcome outcome = scan("mixed.zip", makeZip({{"notes.txt", payload(4096, 100)},
                                                            {"lib/plugin.so.1", elf},
                                                            {"invoice.pdf", "MZ" + payload(4096, 100)},
                                                            {"copy.txt", kEicar}}));
    // notes.txt has the same payload but neither an executable name nor a header and is not
    // reported. A .so.1 name, an ELF header or a leading MZ does get its member reported, and the
    // EICAR text is found even in a .txt.
    EXPECT_EQ(findings(outcome), (std::set<std::string>{"lib/plugin.so.1 " + std::string(kShellcodeRule),
                                                        "invoice.pdf " + std::string(kShellcodeRule),
                                                        "copy.txt EICAR-Test-File"}));
}

// A zip whose central directory names the same compressed data many times over.
std::string overlappingZip(int entries) {
    // One member of 8 MiB of zeros: a small compressed entry that expands greatly, so repeating
    // its directory record multiplies what could be expanded.
    std::string zip = makeZip({{"a.exe", std::string(8 * 1024 * 1024, '\0')}});
    // With one member there is exactly one central directory record, lying between its signature
    // and the end record's signature.
    const std::size_t central = zip.find(std::string("PK\x01\x02", 4));
    const std::size_t end = zip.find(std::string("PK\x05\x06", 4));
    const std::string record = zip.substr(central, end - central);
    std::string directory;
    for (int i = 0; i < entries; ++i) directory += record;
    std::string tail = zip.substr(end);
    // Writes a 16-bit value little-endian into the end record at the given offset.
    const auto put16 = [&tail](std::size_t at, std::uint32_t v) {
        tail[at] = static_cast<char>(v);
        tail[at + 1] = static_cast<char>(v >> 8);
    };
    // Offsets 8 and 10 in the end record hold the entry counts, and offset 12 holds the
    // directory's 4-byte size. The directory's offset is unchanged because the data before it is
    // unchanged.
    put16(8, static_cast<std::uint32_t>(entries));
    put16(10, static_cast<std::uint32_t>(entries));
    const auto size = static_cast<std::uint32_t>(directory.size());
    for (int i = 0; i < 4; ++i) tail[12 + i] = static_cast<char>(size >> (8 * i));
    // Every repeated entry points at the same local header and compressed data.
    return zip.substr(0, central) + directory + tail;
}

// A cabinet whose damaged data block the library once summed through a null pointer
// (found by the container walk's fuzzer).
const std::string kDamagedCabinet = std::string(
    "\x4d\x53\x43\x46\x00\x00\x00\x00\x7b\x00\x00\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x00\x00\x00"
    "\x03\x01\x01\x00\x02\x00\x00\x00\x56\x51\x00\x00\x60\x00\x00\x00\x01\x00\x00\x00\x0e\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x21\x58\x00\x60\x20\x00\x61\x5c\x72\x75\x6e\x2e\x65\x78\x65\x00\x05\x00"
    "\x00\x00\x0e\x00\x00\x00\x00\x00\x21\x58\x00\x60\x20\x00\x6e\x6f\x74\x65\x73\x2e\x74\x78\x74\x00"
    "\x00\x00\x13\x00\x13\x00\x4d\x5a\x20\x71\x75\x69\x6c\x6c\x76\x61\x72\x64\x65\xd5\xd5\xd5\xd5\xd5"
    "\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5"
    "\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5"
    "\xd5\x6e\x68\x65\x6c\x6c\x6f", 175);

// A xar whose member's sum failed: the library made the next member's digest without
// releasing the last (a leak, under the sanitizers; found by the same fuzzer).
const std::string kXarWithAFailedSum = std::string(
    "\x78\x61\x72\x21\x00\x1c\x00\x01\x00\x00\x00\x00\x00\x00\x02\x0d\x00\x00\x00\x00\x00\x00\x05\x1f"
    "\x00\x00\x00\x01\x78\x9c\x95\x94\xcb\x8e\xe3\x20\x10\x45\xf7\xfd\x15\x96\xf7\x0e\x0f\x63\x83\x23"
    "\xe2\xde\xcd\x17\x64\x36\xb3\xc3\x50\x24\x68\x62\x3b\xb2\x49\x2b\xe9\xaf\x1f\xbf\xf3\x6c\x75\xcf"
    "\x8a\xe2\x52\x75\x41\x55\x47\xc8\xf7\x73\x79\x08\x3e\xa0\x69\x5d\x5d\x6d\x42\xb2\xc2\x61\x00\x95"
    "\xae\x8d\xab\x76\x9b\xf0\xf7\xf6\x57\x24\xc2\xf7\xfc\x4d\x9e\x55\x93\xbf\x05\xd2\xd7\xba\x5b\x02"
    "\xa9\x1b\x50\xbe\xab\x88\xbc\x2b\x21\xa7\x98\xa6\x11\xa1\x11\x89\xb7\x04\xaf\x59\xba\x4e\xb0\x44"
    "\xf7\x29\x43\xd1\x1e\xf4\xdf\xf6\x54\x06\xad\xbf\x1c\x60\x13\xb6\x7b\x45\xc2\xfe\x24\x90\xb5\xb5"
    "\x2d\xf8\xbc\x2b\x9b\xa2\x41\x6d\xdd\x67\x6f\x2e\xd1\x10\xf4\x16\x68\xf6\x18\x76\xd6\x1d\x20\x70"
    "\xa6\x7b\xf6\x64\x53\xa9\xee\x2a\x25\xd1\xb0\x0e\x8a\xbf\x1c\x21\x37\xae\x01\xed\xeb\xe6\x22\xd1"
    "\xb0\x1f\x4e\x96\x62\x3a\x16\x4f\xd5\xcd\xa9\x5a\xc1\x19\x6e\x3c\x26\x93\x3e\xff\xa6\x3e\x90\xae"
    "\xaa\x0d\xf4\x4f\x1e\x83\x51\x2c\x07\x2d\x65\x4c\xa2\xf2\xaa\x9e\x9c\xe9\x13\xfb\x65\x14\x76\xa3"
    "\xb0\x5b\x84\x72\x6e\x64\x1c\x11\x12\x11\xb6\xa5\x74\x4d\xe2\x35\xc5\x7f\x3a\xa3\xb9\x83\x5d\x9e"
    "\x51\x5e\x8d\x61\x20\x0f\x50\xed\xfc\x3e\xa7\x54\xa2\x29\x9c\x0e\xa6\x1e\xd2\xfb\x76\xce\x0d\x25"
    "\xec\xda\xd0\x5e\x9c\xc7\x3d\x8f\x45\x1d\x8f\x07\xa7\x87\xd9\xa1\x73\xb4\xfb\x74\xc7\x10\xcd\xb9"
    "\xaa\xd1\x7b\xf7\x01\x26\x7a\x3d\x4b\xc5\x39\x4f\x31\xe3\x96\x8b\x82\x75\xa1\x2e\x92\x82\xd0\x4c"
    "\x64\x09\x21\x69\xc6\x13\x92\x09\x6c\x53\x2c\x24\x7a\x32\x5a\x5e\x73\xf6\x8d\xd2\xfe\xcb\x2b\xb8"
    "\x29\x0c\x31\x19\xe1\x82\x67\x56\xe9\xcc\x80\x22\x8a\x59\x16\x0b\xae\x13\xcb\xb9\x48\x8b\x22\xc1"
    "\xb8\x90\xe8\xd9\x69\xea\x21\x5a\x9a\x28\x51\x3f\xd5\x91\xac\x25\x5a\xc0\x88\x6f\xa9\xaa\x6a\x0f"
    "\xed\xca\x9f\xfd\x13\x5d\x0f\x60\xbc\xe2\xe2\x25\x16\x8f\x54\x3c\x42\xf1\x43\x26\x6e\x90\x98\x89"
    "\x20\xf1\x3d\x11\x33\x10\x8c\xde\x03\x31\xf2\x90\xdc\xe2\xf0\x1f\x34\x7c\x07\x43\xc6\x00\x83\x10"
    "\x90\xc6\xd4\xc6\x49\x2a\x0c\x4f\x32\x61\x85\x2d\x34\xb7\x02\x8b\x18\x6b\x21\x74\x8a\xcd\x97\x30"
    "\x7c\xcb\x82\x52\x96\xe9\x94\x18\xa3\x75\x02\x42\x51\xa3\x0a\x30\x80\x6d\x5c\x30\x41\xb5\xc9\x14"
    "\xa8\x8c\xc5\xcc\x7c\xc9\xc2\x15\x85\x65\xfe\xdd\x24\xfb\x3f\x4e\xa2\xe1\xc7\xfb\x07\x7c\xd2\x83"
    "\xf7\x40\x09\x17\x9d\x5e\x72\x06\x24\xcc\xf4\x3e\x14\x60\x40\x16\x11\x6b\x2e\xf7\x15\x78\x9c\xf3"
    "\x8d\x52\x68\x65\x28\x2c\xcd\xcc\xc9\x29\x4b\x2c\x4a\x49\xcd\x03\x00\x26\x9d\x05\x6f\x78\x9c\xcb"
    "\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x15\x78\x9c\x95\x94\xcb\x8e\xe3\x20\x10\x45\xf7\xfd\x15\x96"
    "\xf7\x0e\x0f\x63\x83\x23", 630);

// A stored zip whose entries say they are encrypted.
std::string encryptedZip() {
    std::string zip = makeArchive("zip", "none", {{"secret.exe", payload(4096, 0)}}, "zip:compression=store");
    for (const char* header : {"PK\x03\x04", "PK\x01\x02"}) {
        const std::size_t at = zip.find(header, 0, 4);
        // The flags field sits at offset 6 in a local header and offset 8 in a central one. find
        // marks only the first of each, which is the zip's only entry.
        zip[at + (header[2] == 3 ? 6 : 8)] |= 1;  // general-purpose flag 0: encrypted
    }
    return zip;
}

TEST_F(ContainerScanTest, LimitsAndDamageEndTheWalkButKeepWhatWasFound) {
    std::vector<ArchiveMember> many;
    // kMaxMembersPerFile - 1 fillers plus the EICAR member makes exactly the limit. tooMany adds
    // one at the front, so the limit is reached before the EICAR member and it is not found.
    for (std::size_t i = 0; i + 1 < kMaxMembersPerFile; ++i) many.push_back({"f" + std::to_string(i), "x"});
    many.push_back({"last/eicar.com", kEicar});
    std::vector<ArchiveMember> tooMany = many;
    tooMany.insert(tooMany.begin(), {"extra", "x"});
    const std::string zip = makeZip({{"eicar.com", kEicar}, {"padding.bin", randomBytes(64 * 1024)}});
    // The innermost name comes first, then kMaxContainerDepth - 1 zip levels. seventeen adds one
    // more level to go past the depth limit.
    std::vector<std::string> sixteen(kMaxContainerDepth, "level.zip");
    sixteen.front() = "eicar.com";
    std::vector<std::string> seventeen = sixteen;
    seventeen.push_back("level.zip");

    struct Case {
        const char* what;
        std::string bytes;
        ScanStatus status;
        Shortfall shortfall;
        bool findsEicar;
    };
    // findsEicar shows whether an EICAR member read before the walk ended is kept. For example,
    // the truncated zip still yields the EICAR member that comes first in it.
    const Case cases[] = {
        {"nested as deep as the walk goes", test::nestZips(kEicar, sixteen), ScanStatus::Scanned, Shortfall::None, true},
        {"one level deeper", test::nestZips(kEicar, seventeen), ScanStatus::Incomplete, Shortfall::TooDeep, false},
        {"as many members as allowed", makeZip(many), ScanStatus::Scanned, Shortfall::None, true},
        {"one member more", makeZip(tooMany), ScanStatus::Incomplete, Shortfall::TooManyMembers, false},
        {"a gibibyte of zeros", zeroBomb(), ScanStatus::Incomplete, Shortfall::TooLarge, true},
        // The library reads data that several entries name only once.
        {"entries that overlap", overlappingZip(100), ScanStatus::Scanned, Shortfall::None, false},
        {"truncated", zip.substr(0, zip.size() / 2), ScanStatus::Incomplete, Shortfall::Damaged, true},
        {"encrypted", encryptedZip(), ScanStatus::Incomplete, Shortfall::Encrypted, false},
        {"garbage after a zip's first bytes", std::string("PK\x03\x04", 4) + payload(300, 50), ScanStatus::Incomplete,
         Shortfall::Damaged, false},
        {"a cabinet that crashed the library", kDamagedCabinet, ScanStatus::Incomplete, Shortfall::Damaged, false},
        {"a member skipped only by inflating it", zerosInATarGz(), ScanStatus::Incomplete, Shortfall::TooLarge, false},
        {"a gzip stream broken in the middle", damagedGzip(), ScanStatus::Incomplete, Shortfall::Damaged, false},
        {"a xar whose sums leaked", kXarWithAFailedSum, ScanStatus::Incomplete, Shortfall::Damaged, false},
        {"only a gzip's first two bytes", std::string("\x1f\x8b", 2) + "plain text", ScanStatus::Scanned, Shortfall::None,
         false},
    };
    for (const Case& c : cases) {
        // Every case is written as sample.zip, so the format is recognised from the bytes, as the
        // gzip and cabinet cases show.
        const FileOutcome outcome = scan("sample.zip", c.bytes);
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.shortfall, c.shortfall) << c.what;
        EXPECT_EQ(findsEicarInside(outcome), c.findsEicar) << c.what;
    }
}

// Scaled-down limits (what the fuzzer walks under) stop a walk where they say.
TEST_F(ContainerScanTest, LimitsACallerSetsHoldInPlaceOfTheDefaults) {
    const std::string threeMembers = makeZip({{"a.exe", "x"}, {"b.exe", "x"}, {"eicar.com", kEicar}});
    struct Case {
        const char* what;
        ContainerLimits limits;
        std::string bytes;
        Shortfall shortfall;
        bool findsEicar;
    };
    // Each set of limits changes a single bound from its default, so each case checks one limit.
    ContainerLimits shallow, few, small, narrow;
    shallow.depth = 2;
    few.members = 2;
    // 1 MiB of expansion in all, less than the 2 MiB big.exe, so the walk stops before the EICAR
    // member that follows it.
    small.expandedBytes = 1 << 20;
    // 64 KiB may be held per member, less than the 128 KiB big.exe; the three one-line members
    // fit, as the last case shows.
    narrow.heldMemberBytes = 64 * 1024;
    const Case cases[] = {
        {"as deep as allowed", shallow, test::nestZips(kEicar, {"eicar.com", "level.zip"}), Shortfall::None, true},
        {"deeper", shallow, test::nestZips(kEicar, {"eicar.com", "level.zip", "level.zip"}), Shortfall::TooDeep, false},
        {"more members", few, threeMembers, Shortfall::TooManyMembers, false},
        {"more bytes", small, makeZip({{"big.exe", std::string(2 << 20, 'p')}, {"eicar.com", kEicar}}),
         Shortfall::TooLarge, false},
        {"a member larger than may be held", narrow, makeZip({{"big.exe", payload(128 * 1024, 100 * 1024)}}),
         Shortfall::TooLarge, false},
        {"within every bound", narrow, threeMembers, Shortfall::None, true},
    };
    for (const Case& c : cases) {
        EngineSettings limits = settings();
        limits.containerLimits = c.limits;
        // A fresh engine per case, because the limits are taken from the settings it is built
        // with.
        DetectionEngine limited(std::move(limits));
        const FileOutcome outcome = limited.scan(ContentSource::file(test::TempDir::toUtf8(dir.write("limited.zip", c.bytes))));
        EXPECT_EQ(outcome.shortfall, c.shortfall) << c.what;
        // Any shortfall must also mark the scan Incomplete, and none must leave it Scanned.
        EXPECT_EQ(outcome.status, c.shortfall == Shortfall::None ? ScanStatus::Scanned : ScanStatus::Incomplete) << c.what;
        EXPECT_EQ(findsEicarInside(outcome), c.findsEicar) << c.what;
    }
}

TEST_F(ContainerScanTest, AWalkEndsWhenItsTimeRunsOutOrTheScanIsStopped) {
    const std::string zip = makeZip({{"eicar.com", kEicar}});
    struct Case {
        const char* what;
        std::chrono::seconds allowed;
        std::function<bool()> stillWanted;
        Shortfall shortfall;
    };
    const Case cases[] = {
        {"out of time", std::chrono::seconds(0), {}, Shortfall::TooSlow},
        {"stopped", kMaxContainerTime, [] { return false; }, Shortfall::Stopped},
        {"neither", kMaxContainerTime, [] { return true; }, Shortfall::None},
    };
    for (const Case& c : cases) {
        ArchiveReader reader;
        ASSERT_TRUE(reader.openMemory(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()));
        ContainerLimits limits;
        limits.time = c.allowed;
        ContainerBudget budget(limits, c.stillWanted);
        // The 2 ms pause makes sure a zero-second allowance is already spent when the walk begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int handed = 0;
        // The callback counts the members the walk hands over: one for the single-member zip when
        // nothing ends the walk, none when time or stillWanted ends it first.
        walkContainer(reader, {"sample.zip", "", 0}, DigestRequest{}, budget, [&](const MemberBytes&) { ++handed; });
        EXPECT_EQ(handed, c.shortfall == Shortfall::None ? 1 : 0) << c.what;
        EXPECT_EQ(budget.shortfall(), c.shortfall) << c.what;
    }
}

TEST_F(ContainerScanTest, AThreatBesideABombIsStillFound) {
    dir.write("scan/bomb.zip", zeroBomb());
    dir.write("scan/eicar.com", kEicar);
    std::vector<ThreatInfo> found;
    ScanProgress last;
    // Records and progress come back through callbacks; last keeps only the final progress report.
    engine.scanDirectory(
        dir.str() + "/scan", [&](const ThreatInfo& record) { found.push_back(record); },
        [&](const ScanProgress& progress) { last = progress; });
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const ThreatInfo& r) { return r.fileName == "eicar.com"; }));
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const ThreatInfo& r) { return r.memberPath == "eicar.com"; }));
    // The bomb counts as unreadable, yet both files count as scanned. Its EICAR member is still
    // reported, next to the loose eicar.com.
    EXPECT_EQ(last.unreadableFiles, 1);
    EXPECT_EQ(last.scannedFiles, 2);
}

}  // namespace
}  // namespace quillvarden
