// The rule language's regular expressions in PCRE2's syntax, with what the search
// can learn from them before it runs: a literal every match contains, and the run of
// characters every match begins with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillvarden::yara {

struct TranslatedRegex {
    std::string pattern;  // in PCRE2's syntax
    // The longest literal run at the top level (empty: none), and whether every match
    // begins with it (it is the expression's first run, with no alternation around it).
    std::string literal;
    bool literalStartsMatch = false;
    // The character (or class) every match begins with, in PCRE2's syntax, and how many
    // times at least it repeats there (0 when matches need not begin with it).
    std::string leadText;
    std::size_t leadMin = 0;
};

// Nothing (with why) for what the language does not have (back-references,
// look-around, named groups...).
std::optional<TranslatedRegex> translateRegexFully(std::string_view source, bool wide, std::string& why);

}  // namespace quillvarden::yara
