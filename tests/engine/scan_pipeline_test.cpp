/*
 * Runs DetectionEngine scans on real files in a temporary directory. The EICAR content check and
 * the digest lookup each yield a record, content first. Files filtered before reading yield
 * nothing. Digest tables are tried SHA-256, then MD5, then SHA-1, and the first hit alone is
 * reported. Files are hashed in full, and only the program's own files are skipped. The fixture
 * engine uses settingsIn(dir); tests needing another library or settings build their own engine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "engine/file_hash.h"
#include "tests/support/engine_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engines.h"

namespace quillvarden {
namespace {

using test::kEicar;

class ScanPipelineTest : public ::testing::Test {
protected:
    // Writes the file and returns its path as the UTF-8 string scanFile takes.
    std::string write(const std::string& name, const std::string& content) {
        return test::TempDir::toUtf8(dir.write(name, content));
    }

    test::TempDir dir;
    DetectionEngine engine{test::settingsIn(dir)};
};

TEST_F(ScanPipelineTest, EicarFileYieldsTestAndDigestRecords) {
    const std::string path = write("eicar.com", kEicar);
    const auto records = engine.scanFile(path);
    // One file gives two records: the content match, then the built-in SHA-256 entry for the same
    // bytes.
    ASSERT_EQ(records.size(), 2u);

    const ThreatInfo& eicar = records[0];
    EXPECT_EQ(eicar.type, ThreatType::Eicar);
    EXPECT_EQ(eicar.severity, Severity::Low);
    EXPECT_EQ(eicar.ruleName, "EICAR-Test-File");
    EXPECT_EQ(eicar.description, "EICAR 标准防病毒测试文件");
    EXPECT_EQ(eicar.filePath, path);
    EXPECT_EQ(eicar.fileName, "eicar.com");
    // The file holds exactly kEicar, so 68 is that string's length.
    EXPECT_EQ(eicar.fileSize, 68u);
    EXPECT_EQ(eicar.sha256, "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f");
    // The lower bound shows detectedAtMs counts milliseconds, not seconds.
    EXPECT_GT(eicar.detectedAtMs, 1600000000000);

    const ThreatInfo& hash = records[1];
    EXPECT_EQ(hash.type, ThreatType::HashMatch);
    // The digest record keeps the rule name but carries type HashMatch and Critical severity,
    // while the content match is Low.
    EXPECT_EQ(hash.severity, Severity::Critical);
    EXPECT_EQ(hash.ruleName, "EICAR-Test-File");
    EXPECT_EQ(hash.description, "文件 SHA256 命中恶意软件哈希黑名单");
    EXPECT_EQ(hash.sha256, eicar.sha256);
}

TEST_F(ScanPipelineTest, EicarCountsOnlyWhereItEndsWithinTheFirst128Bytes) {
    struct Case {
        std::size_t offset;
        std::size_t trailing;
        bool found;
    };
    // With the 68-byte string, offset 60 ends it exactly at byte 128 and it is found, while offset
    // 61 ends at byte 129 and it is not. Trailing bytes after it change neither outcome.
    const Case cases[] = {{0, 0, true}, {60, 0, true}, {60, 4000, true}, {61, 0, false}, {61, 4000, false}};
    for (const Case& c : cases) {
        const std::string path = write("at" + std::to_string(c.offset) + "-" + std::to_string(c.trailing) + ".exe",
                                       std::string(c.offset, 'A') + kEicar + std::string(c.trailing, 'B'));
        const auto records = engine.scanFile(path);
        const bool found = !records.empty() && records[0].type == ThreatType::Eicar;
        EXPECT_EQ(found, c.found) << "offset " << c.offset << " trailing " << c.trailing;
    }
}

TEST_F(ScanPipelineTest, FilteredFilesYieldNothing) {
    const std::string trustedDir = test::TempDir::toUtf8(dir.makeDir("trusted"));
    engine.addTrustedDir(trustedDir);
    // The last path is never written; a missing file gives no records rather than an error.
    const std::string paths[] = {
        write("notes.txt", "not " + std::string(kEicar)),  // neither a scannable extension nor bytes
        write("trusted/eicar.com", kEicar),      // in the trust zone
        write("empty.exe", ""),                  // nothing to read: the empty-input digest never fires
        write("app.EBWebView/x.js", kEicar),     // a web view's data
        dir.str() + "/missing.exe",
    };
    for (const std::string& path : paths) EXPECT_TRUE(engine.scanFile(path).empty()) << path;
}

TEST_F(ScanPipelineTest, DigestTablesInPrecedenceOrder) {
    const std::string content = "sample payload";
    const std::string path = write("sample.dll", content);
    // The third argument is the digest length in bytes: 32 for SHA-256, 16 for MD5, 20 for SHA-1.
    const std::string sha256 = hashFile(path, "SHA256", 32);
    const std::string md5 = hashFile(path, "MD5", 16);
    const std::string sha1 = hashFile(path, "SHA1", 20);
    struct Case {
        bool inSha256, inMd5, inSha1;
        std::string name, kind;
    };
    // Each case drops the highest-precedence table that still matched. The record must name the
    // highest table left, and a case with no table gives no record.
    const Case cases[] = {
        {true, true, true, "S256", "SHA256"}, {false, true, true, "M5", "MD5"},
        {false, false, true, "S1", "SHA1"},   {false, false, false, "", ""},
    };
    for (const Case& c : cases) {
        // A fresh engine per case keeps one case's digests out of the next.
        DetectionEngine fresh(test::settingsIn(dir));
        test::LibraryAdditions digests;
        if (c.inSha256) digests.digests.emplace_back(sha256, "S256");
        if (c.inMd5) digests.digests.emplace_back(md5, "M5");
        if (c.inSha1) digests.digests.emplace_back(sha1, "S1");
        test::useLibraryWith(fresh, digests);
        const auto records = fresh.scanFile(path);
        if (c.name.empty()) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << c.kind;
        EXPECT_EQ(records[0].ruleName, c.name);
        EXPECT_EQ(records[0].description, "文件 " + c.kind + " 命中恶意软件哈希黑名单");
        // The record carries the SHA-256 even when the hit came from the MD5 or SHA-1 table.
        EXPECT_EQ(records[0].sha256, sha256) << "the record always carries the SHA-256";
        EXPECT_EQ(records[0].fileSize, content.size());
    }
}

TEST_F(ScanPipelineTest, LargeFileIsDigestedWhole) {
    std::string content = kEicar + std::string(5000000 - kEicar.size(), 'q');
    const std::string path = write("large.exe", content);
    const std::string sha256 = hashFile(path, "SHA256", 32);
    test::useLibraryWith(engine, {{}, {{sha256, "Large.Sample"}}});
    const auto records = engine.scanFile(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].ruleName, "Large.Sample");
    EXPECT_EQ(records[1].fileSize, 5000000u);
}

// Only the program's own files are left alone, and each is said to be: the folder the
// program lives in may hold the user's files (a program installed where its user
// cannot write left every file below its folder unscanned, and called them clean).
TEST_F(ScanPipelineTest, OnlyTheProgramsOwnFilesAreLeftAlone) {
    const std::string folder = test::TempDir::toUtf8(dir.path() / "app");
    EngineSettings settings = test::settingsIn(dir);
    // OwnFiles takes the program's path and its folder. The cases show that only that file, the
    // libraries beside it and the web, quarantine, rules, signatures and models subfolders are
    // own. Other names in the folder, "web-old" and rules below another subfolder are scanned.
    settings.ownFiles = OwnFiles({folder + platform::kPathSeparator + "q", {folder}});
    DetectionEngine installed(std::move(settings));
    struct Case {
        const char* path;
        bool own;
    };
    const Case cases[] = {
        {"app/q", true},                    // the program itself
        {"app/libllama.so.0", true},        // the libraries it ships
        {"app/ggml-cpu.dll", true},
        {"app/web/eicar.js", true},         // its page
        {"app/quarantine/eicar.com", true},  // its data
        {"app/rules/eicar.com", true},
        {"app/signatures/eicar.com", true},
        {"app/models/eicar.com", true},
        {"app/u/eicar.com", false},  // the user's, below the program's folder
        {"app/eicar.com", false},
        {"app/libother.so", false},
        {"app/web-old/eicar.js", false},
        {"app/u/rules/eicar.com", false},
    };
    for (const Case& c : cases) {
        // scan returns a FileOutcome, whose status and skip reason show why a file gave no
        // records.
        const FileOutcome outcome = installed.scan(ContentSource::file(write(c.path, kEicar)));
        if (c.own) {
            EXPECT_EQ(outcome.status, ScanStatus::Skipped) << c.path;
            EXPECT_EQ(outcome.skipped, SkipReason::OwnFile) << c.path;
            EXPECT_TRUE(outcome.records.empty()) << c.path;
        } else {
            EXPECT_EQ(outcome.status, ScanStatus::Scanned) << c.path;
            EXPECT_FALSE(outcome.records.empty()) << c.path;
        }
    }

    // Beside this very program (the test binary is its executable here) too.
    const std::filesystem::path beside = std::filesystem::u8path(test::ownFolderSample());
    { std::ofstream(beside, std::ios::binary) << kEicar; }
    // A file beside the test binary is not treated as own, so it is scanned and detected.
    EXPECT_FALSE(engine.scanFileGuarded(test::ownFolderSample()).empty());
    std::filesystem::remove(beside);
}

}  // namespace
}  // namespace quillvarden
