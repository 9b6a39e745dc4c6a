// The rules of one rule file as the parser understands them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillvarden::yara {

// One string of a rule's strings section.
struct StringDef {
    enum class Kind { Text, Hex, Regex };
    std::string id;  // without "$"; empty for an anonymous "$"
    Kind kind = Kind::Text;
    std::string value;  // text bytes, hex source, or regex source
    // Modifiers.
    bool ascii = false, wide = false, nocase = false, fullword = false, isPrivate = false;
    bool xorKeys = false;
    int xorMin = 0, xorMax = 255;
    bool base64 = false, base64wide = false;
    std::string base64Alphabet;  // empty: the standard one
    bool regexNocase = false, regexDotAll = false;  // /.../i and /.../s
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    enum class Kind {
        Bool,          // value
        Int,           // value
        Float,         // real
        Text,          // text
        Filesize,
        StringMatch,   // $a (value: the string's index, -1 the current one of for..of)
        StringAt,
        StringIn,
        StringCount,   // #a
        StringOffset,  // @a[a] (a absent: first)
        StringLength,  // !a[a]
        ReadInt,       // uint8..int32be(a): text names the function
        Unary,         // op: "-", "~", "not"
        Binary,        // op: arithmetic, bitwise, comparison, string comparison, "and", "or"
        Matches,       // a matches /regex/ (regex in text, flags in value)
        Of,            // quantifier (quantifier kind + a) of strings (or rules), optional in range
        ForOf,         // for quantifier of strings : ( body )
        ForIn,         // for quantifier variable in range/enumeration : ( body )
        Variable,      // a loop variable (text)
        RuleRef,       // an earlier rule (text)
        External,      // filename, filepath, extension, filetype, owner (text)
        Module,        // a module member: path (text, e.g. "pe.number_of_sections"), its place in the
                       // members table (value), args
    };
    enum class Quantifier { All, Any, None, Count, Percent };
    // The operator of Unary and Binary nodes, decided once when parsed.
    enum class Op {
        Other, And, Or, Not, Negate, BitNot, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Mod, BitAnd, BitOr, BitXor,
        Shl, Shr, Contains, IContains, StartsWith, IStartsWith, EndsWith, IEndsWith, IEquals, Range
    };
    static Op opFromText(const std::string& op, bool unary) {
        static const std::pair<const char*, Op> kBinary[] = {
            {"and", Op::And}, {"or", Op::Or}, {"==", Op::Eq}, {"!=", Op::Ne}, {"<", Op::Lt}, {"<=", Op::Le},
            {">", Op::Gt}, {">=", Op::Ge}, {"+", Op::Add}, {"-", Op::Sub}, {"*", Op::Mul}, {"\\", Op::Div},
            {"%", Op::Mod}, {"&", Op::BitAnd}, {"|", Op::BitOr}, {"^", Op::BitXor}, {"<<", Op::Shl}, {">>", Op::Shr},
            {"contains", Op::Contains}, {"icontains", Op::IContains}, {"startswith", Op::StartsWith},
            {"istartswith", Op::IStartsWith}, {"endswith", Op::EndsWith}, {"iendswith", Op::IEndsWith},
            {"iequals", Op::IEquals}, {"..", Op::Range}};
        if (unary) return op == "not" ? Op::Not : op == "-" ? Op::Negate : op == "~" ? Op::BitNot : Op::Other;
        for (const auto& [text, code] : kBinary) {
            if (op == text) return code;
        }
        return Op::Other;
    }

    static constexpr std::int64_t kRegexNocase = 1, kRegexDotAll = 2;

    Kind kind = Kind::Bool;
    Op opCode = Op::Other;
    std::string text;
    std::int64_t value = 0;
    double real = 0;
    std::vector<ExprPtr> args;             // operands, range ends, module arguments, enumeration items
    std::vector<std::size_t> stringIndexes;  // of / for..of: the strings, in rule order
    Quantifier quantifier = Quantifier::Any;
    ExprPtr count;                         // for Count/Percent quantifiers
    ExprPtr body;                          // for loops
    bool rangeLoop = false;                // ForIn over (a..b) rather than an enumeration
};

struct RuleDef {
    std::string name;
    bool isPrivate = false;
    bool isGlobal = false;
    std::vector<std::string> tags;
    std::string description;  // from meta "description"/"desc"/"info"
    std::int32_t severity = 2;
    std::vector<StringDef> strings;
    ExprPtr condition;
    std::size_t line = 0;
};

}  // namespace quillvarden::yara
