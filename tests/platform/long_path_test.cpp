// Files deep in a tree, past the 260 characters where the Win32 file calls stop unless
// given the extended-length form: malware placed there must not escape a scan or a
// quarantine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/file_attributes.h"
#include "platform/file_io.h"
#include "platform/process_paths.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include "platform/win32/wide_path.h"
#endif

namespace quillvarden::platform {
namespace {

// Builds a tree of 12 folders with names of 58 or 59 characters each, about 700 characters added
// to the temporary folder. The file at the bottom is then passed through each file call in turn.
TEST(LongPaths, AFileDeepInATreeIsReachableByEveryFileCall) {
    test::TempDir dir;
    std::string folder = dir.str();
    for (int level = 0; level < 12; ++level) {
        folder += kPathSeparator + std::string("level") + std::to_string(level) + "_" + std::string(50, 'x');
        ASSERT_TRUE(createDirectory(folder)) << folder.size();
    }
    ASSERT_GT(folder.size(), 600u);
    const std::string file = folder + kPathSeparator + "deep.exe";
    // The 15-byte content "MZ deep content" is what the prefix and size checks below expect.
    ASSERT_TRUE(replaceFileContent(file, "MZ deep content", FileAccess::Default));

    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(listDirectory(folder, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "deep.exe");
    EXPECT_TRUE(directoryIdentity(folder).has_value());
    EXPECT_TRUE(isDirectory(folder));
    EXPECT_EQ(readFilePrefix(file, 64), std::optional<std::string>("MZ deep content"));
    EXPECT_EQ(fileSize(file), std::optional<std::uint64_t>(15));
    EXPECT_TRUE(fileIdentity(file).has_value());
    EXPECT_TRUE(makeWritable(file));

    const std::string moved = folder + kPathSeparator + "deep.exe.quarantine";
    // After the move, the old name must be gone. After removal, the new name must be gone too; the
    // size lookup returning nothing stands for absence in both cases.
    ASSERT_TRUE(moveFileNoReplace(file, moved));
    EXPECT_FALSE(fileSize(file).has_value());
    EXPECT_TRUE(removeFile(moved));
    EXPECT_FALSE(fileSize(moved).has_value());
}

#ifdef _WIN32
TEST(LongPaths, OnlyLongPathsTakeTheExtendedForm) {
    const std::string deep = "C:\\scan/" + std::string(300, 'd') + "\\.\\sub\\..\\file.exe";
    const std::wstring deepWide = L"\\\\?\\C:\\scan\\" + std::wstring(300, L'd') + L"\\file.exe";
    const std::string share = "\\\\server\\share\\" + std::string(300, 's');
    const std::wstring shareWide = L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L's');
    const std::string already = "\\\\?\\C:\\" + std::string(300, 'a');
    const std::wstring alreadyWide = L"\\\\?\\C:\\" + std::wstring(300, L'a');
    const struct {
        std::string path;
        std::wstring expected;
    } cases[] = {
        {"C:\\short\\file.exe", L"C:\\short\\file.exe"},  // as given, clean-up left to the calls
        {"C:/short/../file.exe", L"C:/short/../file.exe"},
        {deep, deepWide},  // made full: separators, "." and ".." resolved
        {share, shareWide},
        {already, alreadyWide},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::widePath(c.path), c.expected) << c.path;
}
#endif

}  // namespace
}  // namespace quillvarden::platform
