/*
 * Holds one static table of program extensions and derives from it every lookup the program uses:
 * by extension, the set the directory monitor reports, and the ranked command suffixes. Each
 * derived list is rebuilt from the table on every call, so the table's flags and ranks alone
 * decide them.
 */
#include "records/program_kinds.h"

#include <algorithm>

namespace quillvarden {

const std::vector<ProgramKind>& programKinds() {
    // A function-local static is built once, on the first call and thread-safely, and lives until
    // the program ends, so the pointers programKindOf returns stay valid.
    static const std::vector<ProgramKind> kinds = {
        // extension  by name  PE only  watched  command rank
        {".exe", true, true, true, 1},   {".dll", true, true, true, 0},    {".sys", true, true, false, 0},
        {".drv", true, true, false, 0},  {".scr", true, true, true, 3},    {".ocx", true, true, false, 0},
        {".com", true, true, true, 2},   {".cpl", true, true, false, 0},   {".bat", true, false, true, 4},
        {".cmd", true, false, true, 5},  {".ps1", true, false, true, 0},   {".vbs", true, false, true, 0},
        {".vbe", true, false, false, 0}, {".js", true, false, true, 0},    {".jse", true, false, false, 0},
        {".wsf", true, false, false, 0}, {".wsh", true, false, false, 0},  {".hta", true, false, true, 0},
        {".msi", true, false, true, 0},  {".msp", true, false, false, 0},  {".jar", true, false, false, 0},
        {".py", true, false, false, 0},  {".rb", true, false, false, 0},   {".sh", true, false, false, 0},
        {".pl", true, false, false, 0},
        // A program kind of old whose files are mostly renamed PE images: they are
        // looked at by their first bytes, not by this name.
        {".pif", false, false, true, 6},
    };
    return kinds;
}

// The comparison is exact and the search is linear, so the caller must pass lower case with the
// dot: "EXE" or "exe" finds nothing.
const ProgramKind* programKindOf(std::string_view extension) {
    for (const ProgramKind& kind : programKinds()) {
        if (kind.extension == extension) return &kind;
    }
    return nullptr;
}

std::set<std::string> watchedProgramExtensions() {
    std::set<std::string> extensions;
    for (const ProgramKind& kind : programKinds()) {
        if (kind.watched) extensions.emplace(kind.extension);
    }
    return extensions;
}

std::vector<std::string_view> commandProgramSuffixes() {
    std::vector<const ProgramKind*> ranked;
    for (const ProgramKind& kind : programKinds()) {
        if (kind.commandRank > 0) ranked.push_back(&kind);
    }
    // Six kinds have a nonzero rank, so the result is .exe, .com, .scr, .bat, .cmd, .pif. The
    // ranks are distinct, so the unstable sort still gives one fixed order.
    std::sort(ranked.begin(), ranked.end(),
              [](const ProgramKind* a, const ProgramKind* b) { return a->commandRank < b->commandRank; });
    std::vector<std::string_view> suffixes;
    for (const ProgramKind* kind : ranked) suffixes.push_back(kind->extension);
    return suffixes;
}

}  // namespace quillvarden
