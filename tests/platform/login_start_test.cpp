/*
 * Tests where program data is kept and the switch that starts the program at login.
 * chooseDataDirectory is checked as a pure choice among program folder, writability and user
 * folder. The login-start test turns the switch on and off while reading back the stored autostart
 * value. It also checks that isOwnLoginStart accepts only the exact value name and command.
 * Outside Windows, XDG_CONFIG_HOME points into a temporary folder, so the desktop entry is written
 * there.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/autostart_store.h"
#include "platform/data_locations.h"
#include "platform/login_start.h"
#include "platform/process_paths.h"
#include "protection/autostart_alert.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

// Each case chooses a folder. A writable program folder keeps the data. An empty user folder falls
// back to the program folder. An unknown program goes to the user folder.
TEST(DataLocations, BesideTheProgramUnlessItsFolderIsClosed) {
    const struct {
        const char* program;
        bool writable;
        const char* user;
        const char* chosen;
    } cases[] = {
        {"/usr/lib/quillvarden", false, "/home/u/.local/share/quillvarden", "/home/u/.local/share/quillvarden"},
        {"/home/u/build/app", true, "/home/u/.local/share/quillvarden", "/home/u/build/app"},
        {"/usr/lib/quillvarden", false, "", "/usr/lib/quillvarden"},  // nowhere else to go
        {"", false, "/home/u/.local/share/quillvarden", "/home/u/.local/share/quillvarden"},  // program unknown
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::chooseDataDirectory(c.program, c.writable, c.user), c.chosen) << c.program;
    }
    // The test runs from its build folder, which it can write: data stays beside it.
    EXPECT_EQ(platform::dataDirectory(), platform::executableDirectory());
#ifndef _WIN32
    // A system folder is not treated as the program's own, even when the test runs as root.
    EXPECT_FALSE(platform::programFolderIsOwn("/usr/lib/quillvarden")) << "not even for root";
    EXPECT_TRUE(platform::programFolderIsOwn(platform::executableDirectory()));
#endif
}

// The switch writes exactly the entry the autostart protection knows as the
// program's own; an entry of the same name that starts something else is not.
TEST(LoginStart, OnAndOffAndKnownByItsExactCommand) {
#ifndef _WIN32
    test::TempDir config;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.str());
#endif
    const platform::LoginStartEntry own = platform::loginStartEntry();
    EXPECT_NE(own.command.find(platform::executablePath()), std::string::npos) << own.command;
    EXPECT_NE(own.command.find(" --background"), std::string::npos) << own.command;

    // The order matters: the entry is enabled and read back first, then removed, so the switch
    // leaves no entry behind.
    ASSERT_TRUE(platform::setLoginStart(true));
    EXPECT_TRUE(platform::loginStartEnabled());
    const platform::AutostartValues values = platform::readAutostartValues(own.location);
    ASSERT_EQ(values.count(own.valueName), 1u);
    EXPECT_EQ(values.at(own.valueName), own.command);

    RegistryEvent event;
    event.hive = own.location.hive;
    event.keyPath = own.location.keyPath;
    event.valueName = own.valueName;
    event.command = own.command;
    EXPECT_TRUE(isOwnLoginStart(event, own));
    // A command with anything appended must not pass, so the comparison is exact rather than a
    // prefix match.
    event.command = own.command + " & evil";
    EXPECT_FALSE(isOwnLoginStart(event, own));
    event.command = own.command;
    event.valueName = "Other";
    EXPECT_FALSE(isOwnLoginStart(event, own));

    ASSERT_TRUE(platform::setLoginStart(false));
    EXPECT_FALSE(platform::loginStartEnabled());
    EXPECT_EQ(platform::readAutostartValues(own.location).count(own.valueName), 0u);
}

#ifndef _WIN32
TEST(LoginStart, PathsWithSpacesAreQuotedForTheDesktopEntry) {
    EXPECT_EQ(platform::loginStartCommand("/usr/lib/quillvarden/quillvarden"), "/usr/lib/quillvarden/quillvarden --background");
    EXPECT_EQ(platform::loginStartCommand("/opt/My Apps/quillvarden"), "\"/opt/My Apps/quillvarden\" --background");
    // In a desktop entry's Exec value, a literal % must be written as %%.
    EXPECT_EQ(platform::loginStartCommand("/opt/100%/quillvarden"), "\"/opt/100%%/quillvarden\" --background");
    // A path containing a newline gives an empty command, so it can never add a line such as Exec=
    // to the entry.
    EXPECT_EQ(platform::loginStartCommand("/opt/a\nExec=/tmp/x/quillvarden"), "") << "no line of its own";
}
#endif

}  // namespace
}  // namespace quillvarden
