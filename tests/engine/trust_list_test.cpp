/*
 * Checks how trust paths are normalised into keys, and how the engine's trust list matches, adds,
 * removes, saves and loads folders. Each fixture test gets a fresh folder that the engine saves
 * trustlist.txt into. A change is expected on disk as soon as its call returns. The later tests
 * push the loader with editor-style text, a list cut at its size bound, concurrent writers and a
 * process killed in the middle of a save.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/detection_engine.h"
#include "engine/trust_list.h"
#include "platform/process_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engines.h"

namespace quillvarden {
namespace {

TEST(TrustPath, Normalisation) {
    struct Case {
        const char *path, *key;
    };
    // The cases lower-case the path, turn '/' into '\', collapse runs of separators and end the
    // key with one separator, so "D:\TOOLS\\" gives "d:\tools\". A path made only of separators
    // gives the empty key.
    const Case cases[] = {
        {"D:\\Tools", "d:\\tools\\"}, {"d:/tools/", "d:\\tools\\"}, {"D:\\TOOLS\\\\", "d:\\tools\\"},
        {"C:", "c:\\"},               {"/home/u/工具", "\\home\\u\\工具\\"},
        {"", ""},                     {"\\", ""},                   {"/\\//", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeTrustPath(c.path), c.key) << c.path;
}

TEST(TrustPath, BesideTheExecutable) {
    EXPECT_EQ(trustListPath(), platform::executableDirectory() + platform::kPathSeparator + "trustlist.txt");
}

class TrustListTest : public ::testing::Test {
protected:
    std::string savedText() const { return test::readFile(dir.path() / "trustlist.txt"); }

    test::TempDir dir;
    // Members are built in declaration order, so dir exists before settingsIn(dir) reads it, and
    // it outlives the engine.
    DetectionEngine engine{test::settingsIn(dir)};
};

TEST_F(TrustListTest, MatchesContentsButNotSiblingsOrTheBareDirectory) {
    ASSERT_EQ(engine.addTrustedDir("D:\\Tools"), 1);
    struct Case {
        const char* path;
        bool trusted;
    };
    // The key ends with its separator, so "D:\ToolsExtra\c.exe" shares the prefix "d:\tools" but
    // not "d:\tools\", and the bare "D:\Tools" lacks that final separator.
    const Case cases[] = {
        {"D:\\Tools\\a.exe", true},     {"d:/tools/sub/b.dll", true}, {"D:\\TOOLS\\", true},
        {"D:\\ToolsExtra\\c.exe", false}, {"D:\\Tools", false},       {"E:\\Tools\\a.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(engine.isTrusted(c.path), c.trusted) << c.path;

    ASSERT_EQ(engine.addTrustedDir("C:\\"), 1);
    EXPECT_TRUE(engine.isTrusted("c:\\anything\\at\\all.exe")) << "a trusted drive root covers the drive";
}

TEST_F(TrustListTest, AddRemoveByKeyAndSaveEachChange) {
    EXPECT_EQ(engine.addTrustedDir("D:\\Tools"), 1);
    // A second spelling of an existing key returns 0. The saved file keeps each entry as typed,
    // one per line, in the order added.
    EXPECT_EQ(engine.addTrustedDir("D:\\Tools\\"), 0) << "same key";
    EXPECT_EQ(engine.addTrustedDir("E:/Games"), 1);
    EXPECT_EQ(savedText(), "D:\\Tools\nE:/Games\n");
    EXPECT_EQ(engine.listTrustedDirs(), (std::vector<std::string>{"D:\\Tools", "E:/Games"}));

    // Removal goes by key, so "d:/TOOLS" removes the entry saved as "D:\Tools".
    EXPECT_TRUE(engine.removeTrustedDir("d:/TOOLS"));
    EXPECT_FALSE(engine.removeTrustedDir("d:/TOOLS"));
    EXPECT_EQ(savedText(), "E:/Games\n");
}

TEST_F(TrustListTest, NothingToNormaliseIsRefusedWithoutWriting) {
    EXPECT_EQ(engine.addTrustedDir(""), 0);
    EXPECT_EQ(engine.addTrustedDir("\\"), 0);
    // Refused input must not even create the file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "trustlist.txt"));
}

TEST_F(TrustListTest, LoadsEditorFilesLineByLine) {
    engine.addTrustedDir("Z:\\Dropped");  // loading replaces what was there
    // Byte-order marks, CRLF endings, blank lines and surrounding spaces and tabs are all
    // stripped. A '#' line is kept as an entry. The last line is read even without a newline.
    dir.write("trustlist.txt",
              "\xEF\xBB\xBF" "D:\\Tools\r\n"
              "  \t\r\n"
              "\t E:\\Games \t\r\n"
              "# not a comment\r\n"
              "d:/tools/\r\n"     // same key: skipped
              "\\\\\r\n"          // separators only: skipped
              "\xEF\xBB\xBF" "F:\\Bom");
    engine.loadTrustList();
    EXPECT_EQ(engine.listTrustedDirs(),
              (std::vector<std::string>{"D:\\Tools", "E:\\Games", "# not a comment", "F:\\Bom"}));
    EXPECT_TRUE(engine.isTrusted("f:\\bom\\x.exe"));
}

TEST_F(TrustListTest, WhatIsSavedLoadsAsTheSameList) {
    // Text the loader would clean differently the second time round.
    dir.write("trustlist.txt", "E:\\Games\r\r\n \xEF\xBB\xBF" "G:\\Late\n\xEF\xBB\xBF\xEF\xBB\xBF H:\\Twice\n");
    engine.loadTrustList();
    // Text added by hand is trimmed the same way as loaded text.
    engine.addTrustedDir("  I:\\Entered \r");
    const std::vector<std::string> before = engine.listTrustedDirs();
    EXPECT_EQ(before, (std::vector<std::string>{"E:\\Games", "G:\\Late", "H:\\Twice", "I:\\Entered"}));
    engine.loadTrustList();
    EXPECT_EQ(engine.listTrustedDirs(), before);
    EXPECT_TRUE(engine.removeTrustedDir(" I:\\Entered\t"));
}

TEST_F(TrustListTest, AListCutAtItsSizeBoundTrustsNoPartOfALine) {
    // Past 16 MiB the list is cut; the line cut in two must not trust "C:\\".
    const std::string line = "C:\\Program Files\\Tool\n";
    std::string content;
    while (content.size() + line.size() <= 16 * 1024 * 1024 - 3) content += line;
    content.resize(16 * 1024 * 1024 - 3, '\n');  // blank lines, so the cut falls after "C:\\"
    content += "C:\\Program Files\\Another Tool\n";
    dir.write("trustlist.txt", content);
    engine.loadTrustList();
    EXPECT_EQ(engine.listTrustedDirs(), std::vector<std::string>{"C:\\Program Files\\Tool"});
    // This passes only if the partial "C:\" was dropped rather than trusted.
    EXPECT_FALSE(engine.isTrusted("C:\\Windows\\x.exe"));
}

TEST_F(TrustListTest, MissingFileLoadsEmpty) {
    engine.addTrustedDir("Z:\\Dropped");
    std::filesystem::remove(dir.path() / "trustlist.txt");
    engine.loadTrustList();
    EXPECT_TRUE(engine.listTrustedDirs().empty());
}

TEST_F(TrustListTest, ConcurrentChangesLeaveTheNewestListOnDisk) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this, t] {
            // Four threads each add 25 distinct keys, giving 100 entries.
            for (int i = 0; i < 25; ++i) engine.addTrustedDir("D:\\w" + std::to_string(t) + "\\" + std::to_string(i));
        });
    }
    for (auto& w : writers) w.join();
    std::string expected;
    for (const std::string& d : engine.listTrustedDirs()) expected += d + "\n";
    EXPECT_EQ(engine.listTrustedDirs().size(), 100u);
    // The file must match the list in its final order, so the last save holds every entry.
    EXPECT_EQ(savedText(), expected);
    // No temporary file is left behind.
    int files = 0;
    // Only trustlist.txt may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

#ifndef _WIN32
TEST_F(TrustListTest, AProcessKilledWhileSavingNeverLeavesATornList) {
    // Two folders always trusted, a third added and removed over and over; whenever the
    // process dies, the file on disk is one of the lists it saved, whole.
    engine.addTrustedDir("/srv/always-a");
    engine.addTrustedDir("/srv/always-b");
    const std::string kept = savedText();
    // The 4000-byte entry makes each save long enough for a kill to land in the middle of one.
    const std::string withThird = kept + std::string(4000, 'x') + "\n";
    // The fixed seed makes the kill delays, 500 µs to about 20.5 ms, the same on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 25; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child loops until it is killed and never returns into the test.
        if (child == 0) {
            for (;;) {
                engine.addTrustedDir(std::string(4000, 'x'));
                engine.removeTrustedDir(std::string(4000, 'x'));
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string text = savedText();
        ASSERT_TRUE(text == kept || text == withThird) << "round " << round << ": " << text.size() << " bytes";
    }
}
#endif

}  // namespace
}  // namespace quillvarden
