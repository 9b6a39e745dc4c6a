// Files for comparing rule verdicts: content that carries the rules' own strings
// (in the forms their modifiers ask for) over random bytes, words and PE headers,
// and real PE files found on this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillvarden::test {

// (path, content) pairs, the same for the same seed.
std::vector<std::pair<std::string, std::string>> generateContent(const std::vector<std::string>& ruleTexts,
                                                                 std::size_t count, std::uint32_t seed);

// Up to limit PE files of at most 2 MiB: those Wine installs, spread over the list.
std::vector<std::pair<std::string, std::string>> realPeFiles(std::size_t limit);

// One byte sequence a hex string matches (first alternatives, shortest jumps).
std::string instantiateHex(const std::string& source, std::uint32_t seed);

}  // namespace quillvarden::test
