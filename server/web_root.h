// Where the web interface's files are served from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillvarden {

// The candidates in the order they are tried; the last two only when the
// executable's directory is known. sep is the system's path separator.
std::vector<std::string> webRootCandidates(const std::string& executableDirectory, char sep);

// The first candidate that is an existing directory, exactly as written (a relative
// candidate stays relative to the current directory); empty when none is.
std::string resolveWebRoot();

// Whether a request's (decoded) path can only name something below the web folder on
// every system: no "." or ".." segment, and no backslash, colon or NUL, which Windows
// reads as a separator, a drive or stream, or the end of the name. The HTTP library
// checks "/" segments only, so "/..\\api-token" reached the token beside the program.
bool isPlainRequestPath(std::string_view path);

}  // namespace quillvarden
