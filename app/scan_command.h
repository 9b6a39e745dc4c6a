// The command-line scanner: "quillvarden scan [--json] [--rules DIR]
// [--signatures DIR] [--threads N] PATH...". It shares the engine with the program
// but needs no server, port, window or single-instance lock, so it runs beside the
// desktop program, on servers and in scripts.
#pragma once

#include <string>
#include <vector>

namespace quillvarden {

// The arguments (after the program name) ask for the scanner.
bool isScanCommand(const std::vector<std::string>& args);

// Runs it; the arguments are those after "scan". Exit status: 0 nothing found, 1
// something found, 2 an error or a file that could not be read, and nothing found (a
// scan that could not look everywhere cannot call the machine clean). Each path it
// could not read is named on the error stream.
int runScanCommand(const std::vector<std::string>& args);

}  // namespace quillvarden
