/*
 * Tests hash signature lines and DetectionLibrary's signature tables. parseSignatureLine splits a
 * line into a hash and a name. loadFile sends each accepted hash to the MD5, SHA-1 or SHA-256
 * table by its length, with later lines replacing earlier ones. addSignatureDirectory walks a tree
 * and picks files by extension. A new library starts with six built-in SHA-256 entries, and
 * seedBuiltins restores them.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/detection_library.h"
#include "engine/signature_line.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

// The hex lengths 32, 40 and 64 select the MD5, SHA-1 and SHA-256 tables.
const std::string kMd5(32, 'a');
const std::string kSha1(40, 'b');
const std::string kSha256(64, 'c');

TEST(SignatureLine, Forms) {
    struct Case {
        std::string line;
        bool accepted;
        std::string hash, name;
    };
    // In colon form, a name is taken only when there are three or more fields, and then it is the
    // last field, blank kept. Fewer fields, or a blank-, comma- or tab-separated form with no
    // name, give "Malware.HashSig". Uppercase hex is lowercased. A non-hex character, "#" or ";"
    // markers, blank lines and a missing hash are refused.
    const Case cases[] = {
        {kMd5 + ":68:Trojan.X", true, kMd5, "Trojan.X"},
        {kSha256 + ":anything at all", true, kSha256, "Malware.HashSig"},
        {kSha256 + ":", true, kSha256, "Malware.HashSig"},
        {kSha256 + ":12:Name:with:colons", true, kSha256, "colons"},
        {kSha256 + ":12: Leading.Blank", true, kSha256, " Leading.Blank"},
        {kSha256 + "  Two Words", true, kSha256, "Two Words"},
        {kSha256 + " , Name", true, kSha256, "Name"},
        {kSha256 + "\tTabbed\t", true, kSha256, "Tabbed"},
        {kSha256 + ",,,", true, kSha256, "Malware.HashSig"},
        {kSha256, true, kSha256, "Malware.HashSig"},
        {"  \t" + std::string(64, 'C') + " Upper\r\n", true, kSha256, "Upper"},
        {std::string(63, 'a') + "g Name", false, "", ""},
        {"# " + kSha256, false, "", ""},
        {"  ;" + kSha256, false, "", ""},
        {"   \r\n", false, "", ""},
        {":Name", false, "", ""},
        {"xyz Name", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto parsed = parseSignatureLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.accepted) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->hash, c.hash) << c.line;
        EXPECT_EQ(parsed->name, c.name) << c.line;
    }
}

class SignatureFileTest : public ::testing::Test {
protected:
    DetectionLibrary library;
    test::TempDir dir;
};

TEST_F(SignatureFileTest, LengthChoosesTheTableAndLaterLinesWin) {
    const auto file = dir.write("sigs.hdb",
                                kMd5 + ":68:Md5.Name\r\n" + kSha1 + " Sha1.Name\n" + kSha256 + ":1:First\n" +
                                    std::string(56, 'd') + " TooShort\n" + kSha256 + ":1:Second\n" +
                                    "# comment\n\n" + std::string(64, 'e'));  // last line without newline
    // Five lines are accepted: MD5, SHA-1, the 'c' hash twice and the unterminated 'e' line. The
    // 56-character hash, the comment and the blank line are not counted.
    EXPECT_EQ(library.signatures.loadFile(test::TempDir::toUtf8(file)), 5u);
    EXPECT_EQ(library.signatures.md5Table().at(kMd5), "Md5.Name");
    EXPECT_EQ(library.signatures.sha1Table().at(kSha1), "Sha1.Name");
    EXPECT_EQ(library.signatures.sha256Table().at(kSha256), "Second");
    EXPECT_EQ(library.signatures.sha256Table().at(std::string(64, 'e')), "Malware.HashSig");
    // The table holds 6 built-ins plus 'c' and 'e'; the repeated 'c' counts in the return value
    // but not as a new entry.
    EXPECT_EQ(library.signatures.sha256Table().size(), 6u + 2u);  // the built-ins stay
}

TEST_F(SignatureFileTest, OverlongLinesAreSkippedWithoutLosingTheNext) {
    const std::string huge(200 * 1024, 'f');
    // The 200 KiB line is dropped, yet the line after it is still read.
    const auto file = dir.write("big.txt", huge + "\n" + kSha256 + " After\n");
    EXPECT_EQ(library.signatures.loadFile(test::TempDir::toUtf8(file)), 1u);
    EXPECT_EQ(library.signatures.sha256Table().at(kSha256), "After");
}

TEST_F(SignatureFileTest, UnreadableFileCountsNothing) {
    EXPECT_EQ(library.signatures.loadFile(dir.str() + "/missing.hdb"), 0u);
    EXPECT_EQ(library.signatures.loadFile(dir.str()), 0u) << "a directory is not a signature file";
}

TEST_F(SignatureFileTest, DirectoryTreeLoadsOnlySignatureExtensions) {
    const std::string line = kSha256 + " X\n";
    // Only the last extension counts, case-insensitively: "h.tar.HDB" loads but "i.hdb.bak" does
    // not. Each loaded file holds one line, giving 8.
    const char* loaded[] = {"a.hdb", "b.HSB", "deep/c.txt", "deep/er/d.md5", "e.sha1", "f.sha256",
                            "g.hashes", "h.tar.HDB"};
    const char* ignored[] = {"noext", "i.hdb.bak", "j.yar", "k.", "txt"};
    for (const char* name : loaded) dir.write(name, line);
    for (const char* name : ignored) dir.write(name, line);
    EXPECT_EQ(library.addSignatureDirectory(dir.str()), 8);
    EXPECT_EQ(library.addSignatureDirectory(dir.str() + "/missing"), 0);
}

TEST(DetectionEngineBuiltins, SeedingReplacesSha256AndRulesOnly) {
    DetectionLibrary library;
    EXPECT_EQ(library.signatures.sha256Table().size(), 6u);
    EXPECT_EQ(library.signatures.sha256Table().at("275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f"),
              "EICAR-Test-File");
    EXPECT_EQ(library.signatures.sha256Table().at("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
              "Empty-File-Hash");
    library.signatures.add(kSha256, "Loaded");
    library.signatures.add(kMd5, "Kept");
    library.signatures.seedBuiltins();
    library.rules.reset();
    // seedBuiltins returns the SHA-256 table to its six built-ins, dropping "Loaded", while the
    // MD5 entry "Kept" stays.
    EXPECT_EQ(library.signatures.sha256Table().size(), 6u);
    EXPECT_EQ(library.signatures.md5Table().size(), 1u);
}

}  // namespace
}  // namespace quillvarden
