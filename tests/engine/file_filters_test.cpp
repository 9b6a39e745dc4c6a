/*
 * Tests for the pure path and name checks that decide what a scan looks at. They cover scannable
 * extensions, case-insensitive ASCII substring search, system folder prefixes built from a Windows
 * directory, and which paths belong to the program itself. Most cases are fixed strings; two tests
 * also check the running system and executable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_filters.h"
#include "platform/process_paths.h"
#include "platform/system_folders.h"

namespace quillvarden {
namespace {

TEST(FileFilters, ScannableExtensions) {
    struct Case {
        const char* name;
        bool scannable;
    };
    // Only the text after the last dot counts, compared without case. "setup.exe.txt" is judged as
    // .txt, ".exe" has an extension, a bare "exe" or "file." has none, and a trailing space spoils
    // "a.exe ".
    const Case cases[] = {
        {"report.PDF.EXE", true}, {"a.dll", true},      {"x.Ps1", true},       {"run.hta", true},
        {"tool.pl", true},        {"setup.exe.txt", false}, {"Makefile", false}, {"file.", false},
        {"old.pif", false},       {"exe", false},       {".exe", true},        {"a.exe ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasScannableExtension(c.name), c.scannable) << c.name;
}

TEST(FileFilters, ContainsIgnoreCase) {
    EXPECT_TRUE(containsIgnoreCase("C:\\TEMP\\a.exe", "\\temp\\"));
    EXPECT_TRUE(containsIgnoreCase("D:\\Quarantine_old", "quarantine"));
    // An empty needle never matches, so an empty filter can't mark every path.
    EXPECT_FALSE(containsIgnoreCase("anything", ""));
    EXPECT_FALSE(containsIgnoreCase("ab", "abc"));
    // The non-ASCII bytes before the letters do not hide an ASCII match.
    EXPECT_TRUE(containsIgnoreCase("病毒QUARANTINE", "quarantine"));
    EXPECT_FALSE(containsIgnoreCase("ÄB", "äb")) << "only ASCII letters fold";
}

TEST(FileFilters, SystemPathsOfTheWindowsDirectory) {
    // The prefixes come back lowercased and ending in a backslash, 6 of them from one Windows
    // directory.
    const auto prefixes = systemPathPrefixes("C:\\Windows", {});
    ASSERT_EQ(prefixes.size(), 6u);
    EXPECT_EQ(prefixes.front(), "c:\\windows\\system32\\");
    struct Case {
        const char* path;
        bool system;
    };
    // Forward slashes and any case still match. The prefix must start the path. The folder itself,
    // with no trailing separator, and a longer sibling name such as System32x are not inside.
    const Case cases[] = {
        {"C:\\Windows\\System32\\drivers\\x.sys", true},
        {"c:/windows/syswow64/a.dll", true},
        {"C:\\WINDOWS\\WinSxS\\amd64\\b.dll", true},
        {"C:\\Windows\\Microsoft.NET\\Framework\\c.dll", true},
        {"C:\\Windows\\Temp\\x.exe", false},
        {"D:\\backup\\Windows\\System32\\x.exe", false},
        {"C:\\Windows\\System32", false},
        {"C:\\Windows\\System32x\\a.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSystemPathUnder(c.path, prefixes), c.system) << c.path;
    // With no Windows directory there are no prefixes, so nothing is a system path.
    EXPECT_TRUE(systemPathPrefixes("", {}).empty());
}

TEST(FileFilters, SystemPathsOfThisSystem) {
    // An empty result means no Windows directory, and the Unix paths are checked instead.
    const std::string windows = platform::windowsDirectory();
    if (!windows.empty()) {
        EXPECT_TRUE(isSystemPath(windows + "\\System32\\kernel32.dll"));
        EXPECT_FALSE(isSystemPath(windows + "\\Temp\\x.exe"));
    } else {
        EXPECT_TRUE(isSystemPath("/usr/bin/ls"));
        EXPECT_TRUE(isSystemPath("/usr/lib/x86_64-linux-gnu/libc.so.6"));
        EXPECT_FALSE(isSystemPath("/usr/local/bin/tool"));
        EXPECT_FALSE(isSystemPath("/home/u/usr/bin/x"));
    }
}

TEST(FileFilters, SelfPaths) {
    const std::string exe = "C:\\Program Files\\Quillvarden\\quillvarden.exe";
    struct Case {
        const char* path;
        bool self;
    };
    // Matching ignores case and slash direction. The executable, the named folders and files of
    // its directory, and any web view data folder count as the program's own. Other files in that
    // directory, a folder whose name only starts the same, and a same-named file one level up do
    // not.
    const Case cases[] = {
        {"C:\\PROGRAM FILES\\QUILLVARDEN\\QUILLVARDEN.EXE", true},
        {"C:\\Program Files\\Quillvarden\\quarantine\\a.exe.quarantine", true},
        {"c:/program files/quillvarden/rules/x.yar", true},
        {"C:\\Program Files\\Quillvarden\\web\\js\\app.js", true},
        {"C:\\Program Files\\Quillvarden\\llama.dll", true},
        // The folder is the program's, not everything in it.
        {"C:\\Program Files\\Quillvarden\\Downloads\\x.exe", false},
        {"C:\\Program Files\\Quillvarden\\other.dll", false},
        {"C:\\Users\\u\\AppData\\Local\\App\\EBWebView\\Default\\x.js", true},
        {"C:\\Apps\\tool.exe.WebView2\\y.dll", true},
        {"C:\\Program Files\\QuillvardenTools\\x.exe", false},
        {"C:\\Program Files\\quillvarden.exe", false},
        {"D:\\dl\\a.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSelfPathOf(c.path, exe), c.self) << c.path;
    // An empty executable path must match nothing, not every path.
    EXPECT_FALSE(isSelfPathOf("D:\\dl\\a.exe", "")) << "an unknown executable path matches nothing";
    EXPECT_TRUE(isSelfPath(platform::executablePath()));
    // A made-up file beside the real executable is not the program's own, which shows the running
    // program's check also uses the named-parts rule.
    EXPECT_FALSE(isSelfPath(platform::executableDirectory() + "/anything.exe"));
}

}  // namespace
}  // namespace quillvarden
