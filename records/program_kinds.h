// The kinds of program and script the whole program knows by their extension: which
// the scan looks at by name, which only PE images wear, which the directory monitor
// reports, and which end the program part of an autostart command. One table, so
// that no two places can disagree about what a program is.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillvarden {

struct ProgramKind {
    std::string_view extension;  // with its dot, lower case
    bool scannedByName;          // a file so named is always looked at
    bool peOnly;                 // only PE images wear it (scripts and installers do not)
    bool watched;                // the directory monitor reports files so named
    // Where it stands among the suffixes that end a command's program when the command
    // is not quoted (1 first); 0 when it is none of them.
    int commandRank;
};

// In the order the scan has always listed them (the 25 it looks at by name first).
const std::vector<ProgramKind>& programKinds();

// The kind of a lower-case extension with its dot, or null.
const ProgramKind* programKindOf(std::string_view extension);

// The extensions the directory monitor reports.
std::set<std::string> watchedProgramExtensions();

// The suffixes that end a command's program, most preferred first.
std::vector<std::string_view> commandProgramSuffixes();

}  // namespace quillvarden
