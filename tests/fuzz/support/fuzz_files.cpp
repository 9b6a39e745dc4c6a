/*
 * Gives fuzz targets a per-process scratch folder, a way to write files into it, and a Landlock
 * sandbox. The sandbox takes away write, create and remove rights everywhere except beneath the
 * scratch folder, /dev/null and the directories named in the fuzzer's arguments. The sandbox
 * applies to the whole process and cannot be lifted once in place.
 */
#include "tests/fuzz/support/fuzz_files.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace quillvarden::fuzz {
namespace fs = std::filesystem;

const std::string& scratchFolder() {
    // Never destroyed: the exit handler that removes the folder still needs its name.
    static const std::string* const folder = [] {
        // Memory-backed when the system has it: every execution writes files.
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "qv-fuzz-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; failing to get a folder aborts the run.
        if (!::mkdtemp(pattern.data())) std::abort();
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            // Calling scratchFolder() again returns the same static string, which is still alive
            // at exit.
            fs::remove_all(scratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

namespace {

// The set of rights depends on the kernel's Landlock ABI: version 2 adds the right to move or link
// files across folders.
std::uint64_t writeRights(int abi) {
    std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                           LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= 1ULL << 14;  // LANDLOCK_ACCESS_FS_TRUNCATE, newer than these headers
    return rights;
}

bool allowBeneath(int ruleset, const std::string& path, std::uint64_t rights) {
    // The rule needs an O_PATH descriptor of the folder. It is closed once the rule is added.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights;
    rule.parent_fd = fd;
    const long added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(fd);
    return added == 0;
}

}  // namespace

bool confineWritesToScratch(int argc, char** argv) {
    // With no attributes and the version flag, this returns the ABI version; below 1 means
    // Landlock is unavailable.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    const std::uint64_t rights = writeRights(static_cast<int>(abi));
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = rights;
    // Every right listed here is denied except where a rule added below allows it.
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0) return false;
    bool ok = allowBeneath(ruleset, scratchFolder(), rights);
    // A file may only be given the rights that apply to files.
    ok = ok && allowBeneath(ruleset, "/dev/null", LANDLOCK_ACCESS_FS_WRITE_FILE);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const std::string artifacts = "-artifact_prefix=";
        if (arg.rfind(artifacts, 0) == 0) {
            // Only the folder part of the prefix is allowed, so "-artifact_prefix=out/crash-"
            // allows "out", and a bare prefix allows ".". Other options are skipped, and plain
            // arguments such as corpus folders are allowed when they are folders.
            arg = fs::path(arg.substr(artifacts.size())).parent_path().string();
            if (arg.empty()) arg = ".";
        } else if (arg.empty() || arg[0] == '-') {
            continue;
        }
        std::error_code error;
        if (fs::is_directory(arg, error)) ok = ok && allowBeneath(ruleset, arg, rights);
    }
    // The kernel requires no_new_privs before an unprivileged process can restrict itself. The
    // restriction stays in force after the ruleset descriptor is closed.
    ok = ok && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return ok;
}

}  // namespace quillvarden::fuzz
