// Tokens of the YARA rule language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillvarden::yara {

enum class Tok {
    End,
    Identifier,    // rule names, keywords, module names and members
    StringId,      // $a, $ (text holds the name without $; may end with * in sets)
    StringCount,   // #a
    StringOffset,  // @a
    StringLength,  // !a
    Number,        // integer (value), with KB/MB applied
    Float,
    Text,          // "..." (text holds the decoded bytes)
    Hex,           // { ... } (text holds the inside)
    Regex,         // /.../flags (text holds the source, flags separately)
    Punct,         // operators and punctuation (text holds it)
    Error,
};

struct Token {
    Tok kind = Tok::End;
    std::string text;
    std::int64_t value = 0;
    double real = 0;
    std::string flags;  // regex flags
    std::size_t line = 1;
};

// The whole text as tokens, comments removed; ends with End, or with Error (text says
// why) at the first thing that is not part of the language.
std::vector<Token> tokenize(std::string_view source);

}  // namespace quillvarden::yara
