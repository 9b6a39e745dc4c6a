// The rule-file parser: one class in two files, like the language it reads: the
// rules with their meta data, strings and modifiers (parser.cpp), and their
// conditions (condition_parser.cpp). Only those two include this.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruleengine/yara/ast.h"
#include "ruleengine/yara/lexer.h"
#include "ruleengine/yara/parser.h"

namespace quillvarden::yara {

// A rule the engine cannot read (or cannot evaluate faithfully); caught per rule.
struct Unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The words of the language, which no rule may take as its name.
bool isKeyword(const std::string& word);

class RuleParser {
public:
    explicit RuleParser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    ParsedFile run();

private:
    // Tokens.
    const Token& peek(std::size_t ahead = 0) const {
        const std::size_t at = std::min(i_ + ahead, t_.size() - 1);
        return t_[at];
    }
    bool at(Tok kind, std::size_t ahead = 0) const { return peek(ahead).kind == kind; }
    bool isWord(std::string_view word, std::size_t ahead = 0) const {
        return peek(ahead).kind == Tok::Identifier && peek(ahead).text == word;
    }
    bool isPunct(std::string_view p, std::size_t ahead = 0) const {
        return peek(ahead).kind == Tok::Punct && peek(ahead).text == p;
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw Unsupported(what + "（第 " + std::to_string(peek().line) + " 行）");
    }
    void expectPunct(std::string_view p) {
        if (!isPunct(p)) fail("缺少 “" + std::string(p) + "”");
        ++i_;
    }
    void expectWord(std::string_view w) {
        if (!isWord(w)) fail("缺少 “" + std::string(w) + "”");
        ++i_;
    }

    // Rules, their meta data and strings (parser.cpp).
    // After an unreadable rule: on at the next rule of the file.
    void skipRule();
    void skipToNextRule();
    RuleDef parseRule(std::string& name);
    void parseMeta(RuleDef& rule);
    void parseStrings(RuleDef& rule);
    void parseModifiers(StringDef& s);
    // What the compiler of the reference implementation would refuse, refused here too.
    void validate(const RuleDef& rule);

    // Conditions (condition_parser.cpp). Expressions, by precedence: or < and < not <
    // equality < relational < | < ^ < & < shifts < + - < * \ % < unary.
    ExprPtr make(Expr::Kind kind);
    ExprPtr binary(std::string op, ExprPtr a, ExprPtr b);
    ExprPtr parseExpr();
    ExprPtr parseOr();
    ExprPtr parseAnd();
    ExprPtr parseNot();
    ExprPtr parseEquality();
    ExprPtr parseRelational();
    ExprPtr parseBitOr();
    ExprPtr parseBitXor();
    ExprPtr parseBitAnd();
    ExprPtr parseShift();
    ExprPtr parseAdditive();
    ExprPtr parseMultiplicative();
    ExprPtr parseUnary();
    ExprPtr parseRange();
    // A string reference: the index of "$a", which must exist; -1 for the anonymous
    // string inside for..of.
    std::int64_t stringRef(const std::string& id);
    // The strings of "them" or "($a, $b*)", as indexes in rule order.
    std::vector<std::size_t> stringSet();
    bool startsQuantifier() const;
    // "all", "any", "none", an expression, or an expression followed by "%".
    void parseQuantifier(Expr& e);
    ExprPtr parseOf(ExprPtr e);
    ExprPtr parseFor();
    ExprPtr parsePrimary();
    ExprPtr parseWord();
    ExprPtr parseModule();

    // Nesting is bounded so that a hostile rule file cannot exhaust the stack.
    struct Nesting {
        RuleParser& parser;
        explicit Nesting(RuleParser& p) : parser(p) {
            if (++parser.depth_ > kMaxNesting) parser.fail("条件嵌套过深");
        }
        ~Nesting() { --parser.depth_; }
    };
    static constexpr int kMaxNesting = 128;

    std::vector<Token> t_;
    std::size_t i_ = 0;
    std::set<std::string> imports_;
    std::map<std::string, bool> known_;  // earlier rules of the file
    const std::vector<StringDef>* strings_ = nullptr;
    std::set<std::string> referenced_;
    bool referencesAll_ = false;
    int anonymousDepth_ = 0;
    std::vector<std::string> variables_;
    bool inQuantifier_ = false;
    int depth_ = 0;
};

}  // namespace quillvarden::yara
