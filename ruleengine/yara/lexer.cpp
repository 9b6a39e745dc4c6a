/*
 * Turns rule source into a flat token list for the parser: identifiers, string references with
 * their $ # @ ! prefix dropped, numbers, text, hex and regex literals, and punctuation, each
 * stamped with the line it starts on. Lexer keeps one cursor and a line count; run skips blanks
 * and comments, asks next for one token at a time, and ends the list with an End token, or at the
 * first failure with an Error token carrying the reason, so callers inspect the last token to tell
 * which. Hex and regex bodies are kept mostly raw for their own parsers.
 */
#include "ruleengine/yara/lexer.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "platform/ascii_text.h"

namespace quillvarden::yara {
namespace {

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        for (;;) {
            skipBlankAndComments();
            // An unterminated block comment is reported through failed_, because
            // skipBlankAndComments cannot return a token itself.
            if (failed_) return fail(tokens);
            if (at_ >= s_.size()) break;
            Token token = next();
            if (token.kind == Tok::Error) {
                tokens.push_back(std::move(token));
                return tokens;
            }
            tokens.push_back(std::move(token));
        }
        Token end;
        end.kind = Tok::End;
        end.line = line_;
        tokens.push_back(end);
        return tokens;
    }

private:
    std::vector<Token> fail(std::vector<Token>& tokens) {
        tokens.push_back(error(failure_));
        return tokens;
    }

    Token error(std::string why) {
        Token t;
        t.kind = Tok::Error;
        t.text = std::move(why);
        t.line = line_;
        return t;
    }

    // Returns '\0' past the end so lookahead needs no bounds check; a NUL byte inside the source
    // reads the same way.
    char peek(std::size_t ahead = 0) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }

    void skipBlankAndComments() {
        while (at_ < s_.size()) {
            const char c = s_[at_];
            // Newlines are counted here, inside block comments and inside hex strings; text and
            // regex literals stop at a newline, so they never span lines.
            if (c == '\n') {
                ++line_;
                ++at_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (c == '/' && peek(1) == '/') {
                while (at_ < s_.size() && s_[at_] != '\n') ++at_;
            } else if (c == '/' && peek(1) == '*') {
                const auto close = s_.find("*/", at_ + 2);
                if (close == std::string_view::npos) {
                    failed_ = true;
                    failure_ = "unterminated comment";
                    at_ = s_.size();
                    return;
                }
                for (std::size_t i = at_; i < close; ++i) line_ += s_[i] == '\n';
                at_ = close + 2;
            } else {
                return;
            }
        }
    }

    // Called with at_ on a non-blank character; the first character picks the kind of token.
    Token next() {
        Token t;
        t.line = line_;
        const char c = s_[at_];
        if (isIdentStart(c)) {
            const std::size_t start = at_;
            while (at_ < s_.size() && isIdentChar(s_[at_])) ++at_;
            t.kind = Tok::Identifier;
            t.text = std::string(s_.substr(start, at_ - start));
            return t;
        }
        if (c == '$' || c == '#' || c == '@' || c == '!') {
            // "!" is also "!=": a string length only when a name or nothing follows.
            if (c == '!' && peek(1) == '=') return punct(2);
            // The prefix is dropped from the text; a bare '$' gives empty text, and '$a*' keeps
            // the star so the parser can treat it as a wildcard set.
            const std::size_t start = ++at_;
            while (at_ < s_.size() && isIdentChar(s_[at_])) ++at_;
            if (c == '$' && at_ < s_.size() && s_[at_] == '*') ++at_;  // wildcard in sets
            t.kind = c == '$' ? Tok::StringId : c == '#' ? Tok::StringCount : c == '@' ? Tok::StringOffset
                                                                                     : Tok::StringLength;
            t.text = std::string(s_.substr(start, at_ - start));
            return t;
        }
        // Digits start a number; a leading '-' stays a separate punctuation token.
        if (std::isdigit(static_cast<unsigned char>(c))) return number();
        if (c == '"') return text();
        if (c == '{') {
            // A hex string stands only after "=" in the strings section; elsewhere a brace.
            if (previousEquals()) return hex();
            return punct(1);
        }
        if (c == '/') return regex();  // the language divides with '\\': a slash always opens an expression
        // Two-character operators are tested before single ones, so '<=' is not split into '<' and
        // '='.
        static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "<<", ">>", ".."};
        for (std::string_view two : kTwo) {
            if (s_.substr(at_, 2) == two) return punct(2);
        }
        if (std::string_view("=<>+-*\\%&|^~(),.:[]{}").find(c) != std::string_view::npos) return punct(1);
        return error(std::string("unexpected character '") + c + "'");
    }

    // Looks back over blanks only; a comment between '=' and '{' hides the '=', and the brace then
    // becomes punctuation.
    bool previousEquals() const {
        std::size_t i = at_;
        while (i > 0) {
            const char c = s_[i - 1];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                --i;
                continue;
            }
            return c == '=';
        }
        return false;
    }

    Token punct(std::size_t length) {
        Token t;
        t.kind = Tok::Punct;
        t.line = line_;
        t.text = std::string(s_.substr(at_, length));
        at_ += length;
        return t;
    }

    // Hex takes up to 16 digits, the most that fit 64 bits; octal and decimal follow, decimal with
    // an optional fraction or a KB or MB suffix.
    Token number() {
        Token t;
        t.line = line_;
        const std::size_t start = at_;
        if (s_[at_] == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            at_ += 2;
            const std::size_t digits = at_;
            while (at_ < s_.size() && hexDigitValue(s_[at_]) >= 0) ++at_;
            if (at_ == digits || at_ - digits > 16) return error("bad hex number");
            t.kind = Tok::Number;
            t.value = static_cast<std::int64_t>(std::strtoull(std::string(s_.substr(digits, at_ - digits)).c_str(), nullptr, 16));
        } else if (s_[at_] == '0' && (peek(1) == 'o' || peek(1) == 'O')) {
            at_ += 2;
            const std::size_t digits = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '7') ++at_;
            if (at_ == digits) return error("bad octal number");
            t.kind = Tok::Number;
            t.value = static_cast<std::int64_t>(std::strtoull(std::string(s_.substr(digits, at_ - digits)).c_str(), nullptr, 8));
        } else {
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
            // A dot counts as a fraction only when a digit follows it, so '0..10' lexes as 0,
            // '..', 10.
            if (at_ < s_.size() && s_[at_] == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))) {
                ++at_;
                while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
                t.kind = Tok::Float;
                t.real = std::strtod(std::string(s_.substr(start, at_ - start)).c_str(), nullptr);
                return t;
            }
            const std::string digits(s_.substr(start, at_ - start));
            // Nineteen digits always fit an unsigned 64-bit value, so strtoull cannot saturate;
            // the range check below decides.
            if (digits.size() > 19) return error("number too large");
            const unsigned long long parsed = std::strtoull(digits.c_str(), nullptr, 10);
            unsigned long long scale = 1;
            // Example: INT64_MAX / 1024 is 9007199254740991, so 9007199254740991KB is accepted and
            // 9007199254740992KB is rejected by the check below.
            if (s_.substr(at_, 2) == "KB") {
                scale = 1024;
                at_ += 2;
            } else if (s_.substr(at_, 2) == "MB") {
                scale = 1024 * 1024;
                at_ += 2;
            }
            // A value that does not fit the language's 64-bit integers is an error, not a wrap.
            if (parsed > static_cast<unsigned long long>(INT64_MAX) / scale) return error("number too large");
            t.kind = Tok::Number;
            t.value = static_cast<std::int64_t>(parsed * scale);
        }
        // A letter, digit or underscore right after the number, as in '10GB' or '0x1g', makes the
        // whole token an error instead of two tokens.
        if (at_ < s_.size() && isIdentChar(s_[at_])) return error("bad number");
        return t;
    }

    Token text() {
        Token t;
        t.kind = Tok::Text;
        t.line = line_;
        ++at_;
        for (;;) {
            if (at_ >= s_.size() || s_[at_] == '\n') return error("unterminated text string");
            const char c = s_[at_++];
            if (c == '"') return t;
            if (c != '\\') {
                t.text.push_back(c);
                continue;
            }
            if (at_ >= s_.size()) return error("unterminated text string");
            const char e = s_[at_++];
            switch (e) {
                case '"': t.text.push_back('"'); break;
                case '\\': t.text.push_back('\\'); break;
                case 'n': t.text.push_back('\n'); break;
                case 'r': t.text.push_back('\r'); break;
                case 't': t.text.push_back('\t'); break;
                case 'x': {
                    // peek gives '\0' past the end, which is no hex digit, so a short \x escape is
                    // caught before at_ moves.
                    const int high = hexDigitValue(peek());
                    const int low = hexDigitValue(peek(1));
                    if (high < 0 || low < 0) return error("bad \\x escape");
                    t.text.push_back(static_cast<char>(high * 16 + low));
                    at_ += 2;
                    break;
                }
                default: return error(std::string("unknown escape \\") + e);
            }
        }
    }

    // Takes everything up to the first '}' as raw text, blanks and comments included, for the hex
    // pattern parser; its newlines still advance line_ so later tokens carry the right line.
    Token hex() {
        Token t;
        t.kind = Tok::Hex;
        t.line = line_;
        const auto close = s_.find('}', at_ + 1);
        if (close == std::string_view::npos) return error("unterminated hex string");
        t.text = std::string(s_.substr(at_ + 1, close - at_ - 1));
        for (char c : t.text) line_ += c == '\n';
        at_ = close + 1;
        return t;
    }

    // Collects the body up to an unescaped '/', turning '\/' into '/' and keeping other escapes
    // with their backslash; a backslash right before a newline is kept as an ordinary character,
    // and the newline then ends the literal with an error.
    Token regex() {
        Token t;
        t.kind = Tok::Regex;
        t.line = line_;
        ++at_;
        for (;;) {
            if (at_ >= s_.size() || s_[at_] == '\n') return error("unterminated regular expression");
            const char c = s_[at_++];
            if (c == '/') break;
            if (c == '\\' && at_ < s_.size() && s_[at_] != '\n') {
                // "\/" is a slash of the expression; other escapes stay for its parser.
                if (s_[at_] == '/') {
                    t.text.push_back('/');
                } else {
                    t.text.push_back('\\');
                    t.text.push_back(s_[at_]);
                }
                ++at_;
                continue;
            }
            t.text.push_back(c);
        }
        while (at_ < s_.size() && (s_[at_] == 'i' || s_[at_] == 's')) t.flags.push_back(s_[at_++]);
        if (t.text.empty()) return error("empty regular expression");
        return t;
    }

    std::string_view s_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace

// Each call lexes from the start with a fresh Lexer; the returned list always ends with an End or
// an Error token.
std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace quillvarden::yara
