#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/file_digest.h"
#include "platform/file_io.h"
#include "platform/mapped_file.h"
#include "tests/support/shorten_file.h"
#include "tests/support/temp_dir.h"

namespace quillvarden::platform {
namespace {

// Another program shortening a file while it is mapped (a share, a removable disk, a
// Linux process under Wine) must not end the scan: the lost pages read as zeros, and
// the view says it no longer holds the file. Where the system refuses to shorten a
// mapped file, the view keeps what it had.
TEST(MappedFile, AFileShortenedUnderItsViewReadsAsZerosAndSaysSo) {
    const test::TempDir dir;
    const std::string content(5 * 65536 + 123, 'q');
    const std::filesystem::path path = dir.write("big.bin", content);
    FileReader reader;
    ASSERT_TRUE(reader.open(test::TempDir::toUtf8(path)));
    MappedFile view;
    ASSERT_TRUE(view.map(reader, content.size()));
    ASSERT_EQ(view.size(), content.size());
    EXPECT_FALSE(view.cutShort());

    const bool shortened = test::shortenBehindTheProgram(path, 10);
    // A system library reads past the new end first (the digest of the content), then this code.
    DigestStream digest(DigestAlgorithm::Sha256);
    digest.update(view.data(), view.size());
    EXPECT_EQ(digest.finish().size(), 32u);
    std::size_t letters = 0;
    for (std::size_t i = 0; i < view.size(); ++i) letters += view.data()[i] == 'q' ? 1 : 0;

    if (shortened) {
        EXPECT_TRUE(view.cutShort());
        EXPECT_LT(letters, content.size());
    } else {
        EXPECT_FALSE(view.cutShort());
        EXPECT_EQ(letters, content.size());
    }
    view.reset();
    EXPECT_FALSE(view.cutShort());
    // The guard's place is free again: a view of the same file maps as before.
    ASSERT_TRUE(view.map(reader, shortened ? 10 : content.size()));
}

#ifdef _WIN32
// Where Windows itself refuses to shorten the file, a disk that goes away still faults
// the view with an in-page error: the same guard takes it, on the thread that reads.
TEST(MappedFile, AnInPageErrorInAViewIsTakenAsTheFileCutShort) {
    const test::TempDir dir;
    const std::string content(3 * 65536, 'q');
    const std::filesystem::path path = dir.write("big.bin", content);
    FileReader reader;
    ASSERT_TRUE(reader.open(test::TempDir::toUtf8(path)));
    MappedFile view;
    ASSERT_TRUE(view.map(reader, content.size()));
    const ULONG_PTR where[3] = {0, reinterpret_cast<ULONG_PTR>(view.data() + 70000), 0xC000009C};
    RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, where);  // continued by the guard, or the test ends here
    EXPECT_TRUE(view.cutShort());
    EXPECT_EQ(view.data()[0], 0);
    EXPECT_EQ(view.data()[content.size() - 1], 0);
    view.reset();
    ASSERT_TRUE(view.map(reader, content.size()));
    EXPECT_FALSE(view.cutShort());
    EXPECT_EQ(view.data()[0], 'q');
}
#endif

}  // namespace
}  // namespace quillvarden::platform
