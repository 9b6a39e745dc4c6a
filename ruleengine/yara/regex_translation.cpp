/*
 * Rewrites a rule-language regular expression into PCRE2 syntax in one left-to-right pass,
 * refusing constructs the language lacks and giving the reason in why. While it emits the pattern,
 * Translator also gathers runs of plain literal bytes at the top level: it keeps the longest and
 * remembers the first. It also records the first top-level unit and how many times at least it
 * repeats. In the wide form each unit is wrapped so that a zero byte must follow it, and the
 * gathered runs carry those zero bytes too.
 */
#include "ruleengine/yara/regex_translation.h"

#include <algorithm>
#include <cctype>

namespace quillvarden::yara {
namespace {

// One character of the expression as PCRE2 will read it, and whether it is a plain
// literal (for the prefilter).
struct Unit {
    // PCRE2 text for this unit: a bare letter or digit, \xNN for any other literal byte, a class,
    // a dot, or a backslash class or assertion.
    std::string text;
    // True only for one known byte, which may join a literal run; classes, dot and \w-style
    // escapes leave it false.
    bool literal = false;
    // The byte itself, meaningful only when literal is true.
    char value = 0;
};

// The read position and the lead and prefix findings are never reset, so each expression needs a
// fresh instance.
class Translator {
public:
    // Keeps s as a view, so the source text must outlive the translator.
    Translator(std::string_view s, bool wide) : s_(s), wide_(wide) {}

    // literal: the longest literal run at the top level; startsMatch: every match
    // begins with it (it is the expression's first run, with no alternation around it).
    std::optional<std::string> run(std::string& why, std::string& literal, bool* startsMatch = nullptr) {
        std::string out;
        std::string run;  // the literal run being collected at the top level
        // Only bytes at depth 0 join a run, since a group may be repeated, optional or hold
        // alternatives.
        int depth = 0;
        bool topLevelAlternation = false;
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == '(') {
                // "(?" covers non-capturing groups, look-around, named groups and inline options,
                // and all of them are refused.
                if (at_ + 1 < s_.size() && s_[at_ + 1] == '?') return fail(why, "不支持 (? 结构");
                // "(*" is no group of the language: to the regex library it is a verb
                // such as (*COMMIT), which would change how a search goes on.
                if (at_ + 1 < s_.size() && s_[at_ + 1] == '*') return fail(why, "不支持 (* 结构");
                out += "(";
                ++at_;
                ++depth;
                // Every group boundary ends the run, because the bytes on either side of a group
                // need not be adjacent in a match.
                closeRun(run, literal);
                continue;
            }
            if (c == ')') {
                // A ")" with no open group fails here instead of in PCRE2.
                if (depth == 0) return fail(why, "括号不配对");
                --depth;
                out += ")";
                ++at_;
                closeRun(run, literal);
                continue;
            }
            if (c == '|') {
                // Only a top-level "|" voids the findings; one inside a group already kept that
                // group's bytes out of every run.
                if (depth == 0) topLevelAlternation = true;
                out += "|";
                ++at_;
                closeRun(run, literal);
                continue;
            }
            if (c == '{' && !isRepeat()) {
                // Not "{n}", "{n,}", "{,m}" or "{n,m}": a literal brace, as the language reads it.
                out += wide_ ? "(?:\\{\\x00)" : "\\{";
                ++at_;
                if (depth == 0) {
                    run.push_back('{');
                    if (wide_) run.push_back('\0');
                } else {
                    closeRun(run, literal);
                }
                continue;
            }
            if (c == '*' || c == '+' || c == '?' || c == '{') {
                // afterLead is true only when nothing has been emitted since the lead unit, so the
                // quantifier applies to that unit.
                const bool afterLead = !leadText_.empty() && out == leadEmitted_;
                std::string quantifier;
                if (!readQuantifier(quantifier, why)) return std::nullopt;
                // For example, "a{3,}b" sets leadMin_ to 3, and "a*b" sets it to 0, so its matches
                // need not begin with a.
                if (afterLead) leadMin_ = leastRepeat(quantifier);
                // A quantifier that allows zero takes the last literal out of the run: a
                // character, or in a wide expression the character and its zero byte.
                if (c == '*' || c == '?' || quantifier.rfind("{0", 0) == 0) {
                    // For example, "abc?" keeps the run "ab". The min guards against a run that is
                    // already empty, as after a group.
                    run.erase(run.size() - std::min<std::size_t>(run.size(), wide_ ? 2 : 1));
                }
                // A quantifier that keeps its byte still ends the run: in "ab+c" the b may repeat,
                // so "abc" is not fixed and "ab" is the run.
                closeRun(run, literal);
                out += quantifier;
                continue;
            }
            if (c == '^' || c == '$') {
                if (wide_) return fail(why, "宽字符正则中不支持锚点");
                out.push_back(c);
                ++at_;
                // An anchor consumes no byte, yet it still ends the run.
                closeRun(run, literal);
                continue;
            }
            Unit unit;
            if (!readUnit(unit, why)) return std::nullopt;
            // An assertion (\b) is no character a run could be made of.
            const bool lead = out.empty() && depth == 0 && unit.text != "\\b" && unit.text != "\\B";
            out += wide_ ? "(?:" + unit.text + "\\x00)" : unit.text;
            if (lead) {
                leadText_ = unit.text;
                leadEmitted_ = out;
                // A lead unit without a quantifier occurs once at least.
                leadMin_ = 1;
            }
            if (unit.literal && depth == 0) {
                run.push_back(unit.value);
                if (wide_) run.push_back('\0');
            } else {
                // A literal inside a group ends the run just like a class or a dot.
                closeRun(run, literal);
            }
        }
        if (depth != 0) return fail(why, "括号不配对");
        closeRun(run, literal);
        if (topLevelAlternation) {
            // With a top-level "|", no run is common to every match, so the literal is dropped;
            // leadText_ stays as it is, and leadMin_ 0 marks it as unusable.
            literal.clear();
            leadMin_ = 0;
        }
        // prefix_ is the first run closed. For "abc.*d" both prefix and literal are "abc", so
        // startsMatch is true. For "x.abcd" the prefix is "x" and the literal is "abcd", so it is
        // false.
        if (startsMatch) *startsMatch = !literal.empty() && literal == prefix_;
        return out;
    }

    // The character (or class) every match begins with, and how many times at least
    // it repeats there (0 when matches need not begin with it).
    const std::string& leadText() const { return leadText_; }
    std::size_t leadMin() const { return leadMin_; }

private:
    static std::size_t leastRepeat(const std::string& quantifier) {
        // Expects a quantifier from readQuantifier, whose first character always exists.
        if (quantifier[0] == '*' || quantifier[0] == '?') return 0;
        if (quantifier[0] == '+') return 1;
        std::size_t n = 0;
        for (std::size_t i = 1; i < quantifier.size() && std::isdigit(static_cast<unsigned char>(quantifier[i])); ++i) {
            // Capped at 1<<20 (1048576), so a long digit string cannot overflow. For example,
            // "{12}" gives 12, and "{,5}" arrives as "{0,5}" and gives 0.
            n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(quantifier[i] - '0'), 1u << 20);
        }
        return n;
    }

    std::optional<std::string> fail(std::string& why, const char* text) {
        why = std::string("正则表达式") + text;
        return std::nullopt;
    }

    void closeRun(std::string& run, std::string& literal) {
        // Only the first call sets prefix_, even with an empty run, as when the expression opens
        // with a group or a class.
        if (atStart_) {
            prefix_ = run;
            atStart_ = false;
        }
        // The comparison is strictly greater, so among runs of equal length the earliest stays.
        if (run.size() > literal.size()) literal = run;
        run.clear();
    }

    bool isRepeat() const {
        const auto close = s_.find('}', at_);
        if (close == std::string_view::npos || close == at_ + 1) return false;
        bool digit = false;
        int commas = 0;
        for (std::size_t i = at_ + 1; i < close; ++i) {
            if (s_[i] == ',') {
                ++commas;
            } else if (std::isdigit(static_cast<unsigned char>(s_[i]))) {
                digit = true;
            } else {
                return false;
            }
        }
        // "{2}", "{2,}" and "{,3}" qualify; "{,}" has no digit and "{1,2,3}" has two commas, so
        // both stay literal braces.
        return digit && commas <= 1;
    }

    bool readQuantifier(std::string& out, std::string& why) {
        const char c = s_[at_];
        if (c != '{') {
            out.push_back(c);
            ++at_;
        } else {
            const auto close = s_.find('}', at_);
            if (close == std::string_view::npos) {
                why = "正则表达式的 { 不完整";
                return false;
            }
            std::string inside(s_.substr(at_ + 1, close - at_ - 1));
            for (char d : inside) {
                if (!std::isdigit(static_cast<unsigned char>(d)) && d != ',') {
                    why = "正则表达式的重复次数无效";
                    return false;
                }
            }
            if (inside.empty() || inside == ",") {
                why = "正则表达式的重复次数无效";
                return false;
            }
            if (inside[0] == ',') inside = "0" + inside;  // "{,n}" means "{0,n}"
            out = "{" + inside + "}";
            at_ = close + 1;
        }
        // A trailing "?" makes the quantifier lazy and is copied as is, as in "+?".
        if (at_ < s_.size() && s_[at_] == '?') {
            out.push_back('?');
            ++at_;
        }
        return true;
    }

    bool readUnit(Unit& unit, std::string& why) {
        const char c = s_[at_];
        if (c == '[') return readClass(unit, why);
        if (c == '.') {
            unit.text = ".";
            ++at_;
            return true;
        }
        if (c != '\\') {
            // escapeLiteral keeps PCRE2 from reading the byte as syntax; for example, "-" becomes
            // "\x2d".
            unit.text = escapeLiteral(c);
            unit.literal = true;
            unit.value = c;
            ++at_;
            return true;
        }
        if (at_ + 1 >= s_.size()) {
            why = "正则表达式以反斜杠结尾";
            return false;
        }
        const char e = s_[at_ + 1];
        // at_ now points past the escape letter, so \x reads its digits at at_ and at_ + 1.
        at_ += 2;
        switch (e) {
            case 'w': case 'W': case 's': case 'S': case 'd': case 'D':
                unit.text = std::string("\\") + e;
                return true;
            case 'b': case 'B':
                // \b and \B look at the neighbouring bytes, which the inserted zero bytes would
                // change.
                if (wide_) {
                    why = "宽字符正则中不支持 \\b";
                    return false;
                }
                unit.text = std::string("\\") + e;
                return true;
            case 'n': return literalUnit(unit, '\n');
            case 'r': return literalUnit(unit, '\r');
            case 't': return literalUnit(unit, '\t');
            case 'f': return literalUnit(unit, '\f');
            case 'a': return literalUnit(unit, '\a');
            case 'x': {
                if (at_ + 1 >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_])) ||
                    !std::isxdigit(static_cast<unsigned char>(s_[at_ + 1]))) {
                    why = "正则表达式的 \\x 转义无效";
                    return false;
                }
                // Exactly two hex digits are read; for example, "\x4a" gives 74 and literalUnit
                // writes it back as "J", since it is a letter.
                const int value = std::stoi(std::string(s_.substr(at_, 2)), nullptr, 16);
                at_ += 2;
                return literalUnit(unit, static_cast<char>(value));
            }
            default:
                // Any other letter or digit escape, such as \1 or \p, is refused; a punctuation
                // escape such as "\." is a literal byte.
                if (std::isalnum(static_cast<unsigned char>(e))) {
                    why = std::string("正则表达式中不支持 \\") + e;
                    return false;
                }
                return literalUnit(unit, e);
        }
    }

    bool literalUnit(Unit& unit, char value) {
        unit.text = escapeLiteral(value);
        unit.literal = true;
        unit.value = value;
        return true;
    }

    static std::string escapeLiteral(char c) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(c));
        return std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(buffer);
    }

    bool readClass(Unit& unit, std::string& why) {
        std::string text = "[";
        ++at_;
        // The caret of "[^" is copied and does not count as the first member.
        if (at_ < s_.size() && s_[at_] == '^') {
            text.push_back('^');
            ++at_;
        }
        bool first = true;
        for (;;) {
            if (at_ >= s_.size()) {
                why = "正则表达式的 [ 不完整";
                return false;
            }
            const char c = s_[at_];
            // A "]" right after "[" or "[^" is a member, as in "[]a]", and is written as "\]".
            if (c == ']' && !first) {
                text.push_back(']');
                ++at_;
                break;
            }
            first = false;
            if (c == '[' && at_ + 1 < s_.size() && s_[at_ + 1] == ':') {
                why = "正则表达式中不支持 [: :] 字符类";
                return false;
            }
            if (c == '\\') {
                if (at_ + 1 >= s_.size()) {
                    why = "正则表达式以反斜杠结尾";
                    return false;
                }
                const char e = s_[at_ + 1];
                if (e == 'x') {
                    // \x needs two hex digits and is copied as written.
                    if (at_ + 3 >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_ + 2])) ||
                        !std::isxdigit(static_cast<unsigned char>(s_[at_ + 3]))) {
                        why = "正则表达式的 \\x 转义无效";
                        return false;
                    }
                    text += std::string(s_.substr(at_, 4));
                    at_ += 4;
                    continue;
                }
                // Apart from \x, only the escapes wWsSdDnrtfa pass, so \b is refused inside a
                // class; punctuation escapes are copied.
                if (std::isalnum(static_cast<unsigned char>(e)) && std::string("wWsSdDnrtfa").find(e) == std::string::npos) {
                    why = std::string("正则表达式中不支持 \\") + e;
                    return false;
                }
                text.push_back('\\');
                text.push_back(e);
                at_ += 2;
                continue;
            }
            if (c == ']') {
                text += "\\]";
            } else {
                text.push_back(c);
            }
            ++at_;
        }
        unit.text = text;
        return true;
    }

    std::string_view s_;
    bool wide_;
    std::size_t at_ = 0;
    bool atStart_ = true;  // no run closed yet: the next one to close begins the expression
    std::string prefix_;
    std::string leadText_, leadEmitted_;
    std::size_t leadMin_ = 0;
};

}  // namespace

std::optional<TranslatedRegex> translateRegexFully(std::string_view source, bool wide, std::string& why) {
    TranslatedRegex translated;
    Translator translator(source, wide);
    // run fills literal and literalStartsMatch in place; the lead findings are read after it
    // returns.
    auto pattern = translator.run(why, translated.literal, &translated.literalStartsMatch);
    if (!pattern) return std::nullopt;
    translated.pattern = std::move(*pattern);
    translated.leadText = translator.leadText();
    translated.leadMin = translator.leadMin();
    return translated;
}

}  // namespace quillvarden::yara
