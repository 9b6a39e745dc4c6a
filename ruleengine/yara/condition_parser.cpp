/*
 * Builds a rule condition's expression tree from its tokens by recursive descent, with one method
 * per precedence level: or, and, not, then equality with the text operators and matches,
 * relational, bitwise or, xor, and, shifts, additive, multiplicative, unary, and finally primary.
 * Each method reads the token at i_ through peek, isWord, isPunct and at, and moves i_ past what
 * it uses. String names become indexes into strings_, and each name used is recorded in
 * referenced_ (referencesAll_ for "them"). anonymousDepth_, variables_ and inQuantifier_ are set
 * around nested parses so that "$", loop variables and a quantifier's "of" are read in context.
 * Forms that are not supported stop the parse through fail.
 */
#include "ruleengine/yara/rule_parser.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "ruleengine/yara/module_members.h"

namespace quillvarden::yara {
namespace {

// Names read as External nodes. parseWord checks loop variables before these, so a for-loop
// variable with one of these names shadows it.
const std::set<std::string> kExternals = {"filename", "filepath", "extension", "filetype", "owner"};
// The evaluator reads each of these names back: a leading 'i' means signed, the digits give the
// width, and a "be" suffix means big-endian.
const std::set<std::string> kReadFunctions = {"int8",    "int16",    "int32",    "uint8",    "uint16",    "uint32",
                                              "int8be",  "int16be",  "int32be",  "uint8be",  "uint16be",  "uint32be"};

}  // namespace

// Sets only the kind. Every other field keeps its default until the caller fills it.
ExprPtr RuleParser::make(Expr::Kind kind) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    return e;
}

// The false argument asks for the binary meaning of op. parseUnary passes true so that the same
// "-" text becomes a negation.
ExprPtr RuleParser::binary(std::string op, ExprPtr a, ExprPtr b) {
    auto e = make(Expr::Kind::Binary);
    e->opCode = Expr::opFromText(op, false);
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
}

// A full subexpression is entered from here: parentheses, ranges, loop bodies, indexes and call
// arguments. The guard is held while it is parsed, and the self-recursive not and unary paths take
// the same guard.
ExprPtr RuleParser::parseExpr() {
    Nesting nesting(*this);
    return parseOr();
}

// The loop makes chains left-associative: "a or b or c" becomes or(or(a, b), c). The evaluator
// short-circuits these from the left.
ExprPtr RuleParser::parseOr() {
    auto e = parseAnd();
    while (isWord("or")) {
        ++i_;
        e = binary("or", std::move(e), parseAnd());
    }
    return e;
}

ExprPtr RuleParser::parseAnd() {
    auto e = parseNot();
    while (isWord("and")) {
        ++i_;
        e = binary("and", std::move(e), parseNot());
    }
    return e;
}

// not sits above equality, so "not $a == 1" parses as not($a == 1). It recurses on itself, which
// lets "not not x" nest.
ExprPtr RuleParser::parseNot() {
    if (isWord("not")) {
        Nesting nesting(*this);
        ++i_;
        auto e = make(Expr::Kind::Unary);
        e->opCode = Expr::Op::Not;
        e->args.push_back(parseNot());
        return e;
    }
    if (isWord("defined")) fail("不支持 defined 运算符");
    return parseEquality();
}

// Equality, the text operators and matches share one level and chain left to right. A matches node
// keeps the left operand as its only argument.
ExprPtr RuleParser::parseEquality() {
    auto e = parseRelational();
    for (;;) {
        static const std::set<std::string> kTextOps = {"contains",  "icontains",  "startswith", "istartswith",
                                                      "endswith",  "iendswith",  "iequals"};
        if (isPunct("==") || isPunct("!=")) {
            const std::string op = peek().text;
            ++i_;
            e = binary(op, std::move(e), parseRelational());
        } else if (at(Tok::Identifier) && kTextOps.count(peek().text)) {
            const std::string op = peek().text;
            ++i_;
            e = binary(op, std::move(e), parseRelational());
        } else if (isWord("matches")) {
            ++i_;
            if (!at(Tok::Regex)) fail("matches 后应为正则表达式");
            auto m = make(Expr::Kind::Matches);
            m->text = peek().text;
            // Each regex flag letter sets one bit, so a regex written with both i and s sets
            // kRegexNocase | kRegexDotAll.
            m->value = (peek().flags.find('i') != std::string::npos ? Expr::kRegexNocase : 0) |
                       (peek().flags.find('s') != std::string::npos ? Expr::kRegexDotAll : 0);
            ++i_;
            m->args.push_back(std::move(e));
            e = std::move(m);
        } else {
            return e;
        }
    }
}

ExprPtr RuleParser::parseRelational() {
    auto e = parseBitOr();
    while (isPunct("<") || isPunct("<=") || isPunct(">") || isPunct(">=")) {
        const std::string op = peek().text;
        ++i_;
        e = binary(op, std::move(e), parseBitOr());
    }
    return e;
}

// The bitwise levels sit below relational, so "x & 1 == 1" parses as (x & 1) == 1.
ExprPtr RuleParser::parseBitOr() {
    auto e = parseBitXor();
    while (isPunct("|")) {
        ++i_;
        e = binary("|", std::move(e), parseBitXor());
    }
    return e;
}

ExprPtr RuleParser::parseBitXor() {
    auto e = parseBitAnd();
    while (isPunct("^")) {
        ++i_;
        e = binary("^", std::move(e), parseBitAnd());
    }
    return e;
}

ExprPtr RuleParser::parseBitAnd() {
    auto e = parseShift();
    while (isPunct("&")) {
        ++i_;
        e = binary("&", std::move(e), parseShift());
    }
    return e;
}

ExprPtr RuleParser::parseShift() {
    auto e = parseAdditive();
    while (isPunct("<<") || isPunct(">>")) {
        const std::string op = peek().text;
        ++i_;
        e = binary(op, std::move(e), parseAdditive());
    }
    return e;
}

ExprPtr RuleParser::parseAdditive() {
    auto e = parseMultiplicative();
    while (isPunct("+") || isPunct("-")) {
        const std::string op = peek().text;
        ++i_;
        e = binary(op, std::move(e), parseMultiplicative());
    }
    return e;
}

// A backslash is the integer division operator here.
ExprPtr RuleParser::parseMultiplicative() {
    auto e = parseUnary();
    while (isPunct("*") || isPunct("\\") || isPunct("%")) {
        // "50% of them": a percent followed by "of" belongs to the quantifier.
        if (isPunct("%") && isWord("of", 1)) return e;
        const std::string op = peek().text;
        ++i_;
        e = binary(op, std::move(e), parseUnary());
    }
    return e;
}

// Prefix "-" and "~" recurse on themselves, so "- ~x" nests. Passing true to opFromText picks the
// unary meaning of the text.
ExprPtr RuleParser::parseUnary() {
    if (isPunct("-") || isPunct("~")) {
        Nesting nesting(*this);
        auto e = make(Expr::Kind::Unary);
        e->opCode = Expr::opFromText(peek().text, true);
        ++i_;
        e->args.push_back(parseUnary());
        return e;
    }
    return parsePrimary();
}

// Parses "(low .. high)" into a Range node whose two bounds are full expressions. StringIn keeps
// only the two bounds.
ExprPtr RuleParser::parseRange() {
    expectPunct("(");
    auto low = parseExpr();
    expectPunct("..");
    auto high = parseExpr();
    expectPunct(")");
    auto e = make(Expr::Kind::Binary);
    e->opCode = Expr::Op::Range;
    e->args.push_back(std::move(low));
    e->args.push_back(std::move(high));
    return e;
}

// Returns -1 for the anonymous "$", which is allowed only while a for...of body is being parsed
// (anonymousDepth_ > 0); the evaluator then resolves it to the loop's current string. A named id
// resolves to the position of the first string with that id.
std::int64_t RuleParser::stringRef(const std::string& id) {
    if (id.empty()) {
        if (anonymousDepth_ == 0) fail("$ 只能用在 for ... of 中");
        return -1;
    }
    for (std::size_t k = 0; k < strings_->size(); ++k) {
        if ((*strings_)[k].id == id) {
            referenced_.insert(id);
            return static_cast<std::int64_t>(k);
        }
    }
    fail("未定义的字符串 $" + id);
}

// "them" yields every index in order and needs at least one string. Otherwise a parenthesised,
// comma-separated list is read. An id ending in '*' compares only the text before the star, so
// "$a*" matches $a and $ab.
std::vector<std::size_t> RuleParser::stringSet() {
    std::vector<std::size_t> ids;
    if (isWord("them")) {
        ++i_;
        if (strings_->empty()) fail("规则没有字符串，不能用 them");
        for (std::size_t k = 0; k < strings_->size(); ++k) ids.push_back(k);
        referencesAll_ = true;
        return ids;
    }
    expectPunct("(");
    for (;;) {
        if (!at(Tok::StringId)) fail("字符串集合无效");
        const std::string pattern = peek().text;
        ++i_;
        bool any = false;
        for (std::size_t k = 0; k < strings_->size(); ++k) {
            const StringDef& s = (*strings_)[k];
            const bool matches = !pattern.empty() && pattern.back() == '*'
                                     ? s.id.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0
                                     : s.id == pattern;
            if (matches) {
                any = true;
                referenced_.insert(s.id);
                // A string that overlapping patterns match more than once is added only once. Each
                // pattern must match at least one string.
                if (std::find(ids.begin(), ids.end(), k) == ids.end()) ids.push_back(k);
            }
        }
        // Sorting after each pattern keeps the result ascending. Example: strings $a, $b, $ab with
        // "($b, $a*)" give {0, 1, 2}.
        std::sort(ids.begin(), ids.end());
        if (!any) fail("字符串集合中的 $" + pattern + " 没有对应的字符串");
        if (isPunct(",")) {
            ++i_;
            continue;
        }
        expectPunct(")");
        return ids;
    }
}

bool RuleParser::startsQuantifier() const {
    return isWord("all") || isWord("any") || isWord("none");
}

// all, any and none each use one token. A literal "N%" uses two tokens and becomes Percent with an
// Int count.
void RuleParser::parseQuantifier(Expr& e) {
    if (isWord("all")) e.quantifier = Expr::Quantifier::All;
    if (isWord("any")) e.quantifier = Expr::Quantifier::Any;
    if (isWord("none")) e.quantifier = Expr::Quantifier::None;
    if (startsQuantifier()) {
        ++i_;
        return;
    }
    if (at(Tok::Number) && isPunct("%", 1)) {
        e.count = make(Expr::Kind::Int);
        e.count->value = peek().value;
        e.quantifier = Expr::Quantifier::Percent;
        i_ += 2;
        return;
    }
    // The count is any additive expression. inQuantifier_ stops a number inside it from treating
    // the loop's following "of" as its own "N of" form.
    inQuantifier_ = true;
    e.count = parseAdditive();
    inQuantifier_ = false;
    e.quantifier = Expr::Quantifier::Count;
    // This is reached only when the % is followed by "of", because parseMultiplicative would
    // otherwise take the % as modulo.
    if (isPunct("%")) {
        ++i_;
        e.quantifier = Expr::Quantifier::Percent;
    }
}

// The "of" and the string set are read here. Rule sets "(name, ...)" and a trailing "in" range are
// rejected.
ExprPtr RuleParser::parseOf(ExprPtr e) {
    expectWord("of");
    if (isPunct("(") && at(Tok::Identifier, 1)) fail("不支持对规则集合的 of");
    e->stringIndexes = stringSet();
    if (isWord("in")) fail("不支持带范围的 of");
    return e;
}

// Handles two shapes. "for Q of SET : (body)" gives a ForOf node. Otherwise the loop takes a
// single variable, then "in (a..b)" or "in (x, y, ...)" followed by ": (body)".
ExprPtr RuleParser::parseFor() {
    expectWord("for");
    auto e = make(Expr::Kind::ForOf);
    parseQuantifier(*e);
    if (isWord("of")) {
        ++i_;
        e->stringIndexes = stringSet();
        expectPunct(":");
        expectPunct("(");
        // anonymousDepth_ is raised only around the body, so "$" is accepted there and nowhere
        // else.
        ++anonymousDepth_;
        e->body = parseExpr();
        --anonymousDepth_;
        expectPunct(")");
        return e;
    }
    // The kind is switched only now, because the quantifier has to be parsed before it is known
    // whether "of" or a variable follows.
    e->kind = Expr::Kind::ForIn;
    if (e->quantifier == Expr::Quantifier::Percent) fail("for 循环不支持百分比量词");
    if (!at(Tok::Identifier)) fail("for 循环缺少变量");
    e->text = peek().text;
    ++i_;
    if (isPunct(",")) fail("不支持多变量的 for 循环");
    expectWord("in");
    expectPunct("(");
    auto first = parseExpr();
    // A range loop keeps exactly two args, the bounds. A list loop keeps one arg per item.
    if (isPunct("..")) {
        ++i_;
        e->rangeLoop = true;
        e->args.push_back(std::move(first));
        e->args.push_back(parseExpr());
    } else {
        e->args.push_back(std::move(first));
        while (isPunct(",")) {
            ++i_;
            e->args.push_back(parseExpr());
        }
    }
    expectPunct(")");
    expectPunct(":");
    expectPunct("(");
    // The variable is visible to parseWord only inside the body, not in its own range or list.
    variables_.push_back(e->text);
    e->body = parseExpr();
    variables_.pop_back();
    expectPunct(")");
    return e;
}

// A number literal becomes an Of node when "of" or "% of" follows, except inside a quantifier: "2
// of ($a*)" gives Count with count 2.
ExprPtr RuleParser::parsePrimary() {
    const Token& t = peek();
    switch (t.kind) {
        case Tok::Number: {
            auto e = make(Expr::Kind::Int);
            e->value = t.value;
            ++i_;
            if (inQuantifier_) return e;  // "for 2 of ...": the "of" is the loop's
            const bool percent = isPunct("%") && isWord("of", 1);
            if (isWord("of") || percent) {
                // "2 of them", "50% of them"
                if (percent) ++i_;
                auto of = make(Expr::Kind::Of);
                of->quantifier = percent ? Expr::Quantifier::Percent : Expr::Quantifier::Count;
                of->count = std::move(e);
                return parseOf(std::move(of));
            }
            return e;
        }
        case Tok::Float: {
            auto e = make(Expr::Kind::Float);
            e->real = t.real;
            ++i_;
            return e;
        }
        case Tok::Text: {
            auto e = make(Expr::Kind::Text);
            e->text = t.text;
            ++i_;
            return e;
        }
        // Plain $a is a StringMatch. With "at", the place is parsed at bitwise-or level, so "$a at
        // 4 == x" stops before the ==. With "in", the Range node's two bounds are moved onto this
        // node.
        case Tok::StringId: {
            auto e = make(Expr::Kind::StringMatch);
            e->value = stringRef(t.text);
            ++i_;
            if (isWord("at")) {
                ++i_;
                e->kind = Expr::Kind::StringAt;
                // The place is any arithmetic ("$a at i * 4"), as the reference reads it.
                e->args.push_back(parseBitOr());
            } else if (isWord("in")) {
                ++i_;
                e->kind = Expr::Kind::StringIn;
                auto range = parseRange();
                e->args = std::move(range->args);
            }
            return e;
        }
        case Tok::StringCount: {
            auto e = make(Expr::Kind::StringCount);
            e->value = stringRef(t.text);
            ++i_;
            if (isWord("in")) fail("不支持 #a in 范围");
            return e;
        }
        // @a and !a take an optional [index] expression. Without one, the node has no args.
        case Tok::StringOffset:
        case Tok::StringLength: {
            auto e = make(t.kind == Tok::StringOffset ? Expr::Kind::StringOffset : Expr::Kind::StringLength);
            e->value = stringRef(t.text);
            ++i_;
            if (isPunct("[")) {
                ++i_;
                e->args.push_back(parseExpr());
                expectPunct("]");
            }
            return e;
        }
        case Tok::Punct:
            if (t.text == "(") {
                ++i_;
                auto e = parseExpr();
                expectPunct(")");
                // A parenthesised count followed by "% of" is rejected rather than read as a
                // quantifier.
                if (isPunct("%") && isWord("of", 1)) fail("不支持括号内的百分比量词");
                return e;
            }
            fail("表达式中出现了 “" + t.text + "”");
        case Tok::Identifier: return parseWord();
        default: fail("条件表达式不完整");
    }
}

// The order of the checks decides what a word means. Loop variables are found before externals,
// modules and rule names, so they shadow those. A quantifier word counts only when "of" follows
// it.
ExprPtr RuleParser::parseWord() {
    const std::string word = peek().text;
    if (word == "true" || word == "false") {
        ++i_;
        auto e = make(Expr::Kind::Bool);
        e->value = word == "true";
        return e;
    }
    if (word == "filesize") {
        ++i_;
        return make(Expr::Kind::Filesize);
    }
    if (word == "entrypoint") fail("不支持已弃用的 entrypoint");
    if (word == "for") return parseFor();
    if (startsQuantifier() && isWord("of", 1)) {
        auto e = make(Expr::Kind::Of);
        parseQuantifier(*e);
        return parseOf(std::move(e));
    }
    if (kReadFunctions.count(word)) {
        ++i_;
        auto e = make(Expr::Kind::ReadInt);
        e->text = word;
        expectPunct("(");
        e->args.push_back(parseExpr());
        expectPunct(")");
        return e;
    }
    if (std::find(variables_.begin(), variables_.end(), word) != variables_.end()) {
        ++i_;
        auto e = make(Expr::Kind::Variable);
        e->text = word;
        return e;
    }
    if (kExternals.count(word)) {
        ++i_;
        auto e = make(Expr::Kind::External);
        e->text = word;
        return e;
    }
    if (isModuleName(word)) return parseModule();
    if (imports_.count(word)) fail("不支持的模块 " + word);
    // A name in known_ becomes a RuleRef holding the name, which the evaluator resolves when it
    // runs.
    if (known_.count(word)) {
        ++i_;
        auto e = make(Expr::Kind::RuleRef);
        e->text = word;
        return e;
    }
    if (isKeyword(word)) fail("表达式中出现了 “" + word + "”");
    fail("未知的标识符 " + word);
}

// Builds a key path from the member chain: each member adds ".name", an index adds "[]", and a
// call adds "()". All index and argument expressions go into one args list, in order. Example:
// "mod.list[2].name" gives path "mod.list[].name" with args [2].
ExprPtr RuleParser::parseModule() {
    const std::string module = peek().text;
    if (!imports_.count(module)) fail("未导入模块 " + module);
    ++i_;
    auto e = make(Expr::Kind::Module);
    std::string path = module;
    while (isPunct(".")) {
        ++i_;
        if (!at(Tok::Identifier)) fail("模块成员无效");
        path += "." + peek().text;
        ++i_;
        if (isPunct("[")) {
            ++i_;
            e->args.push_back(parseExpr());
            expectPunct("]");
            path += "[]";
        }
        if (isPunct("(")) {
            ++i_;
            path += "()";
            if (!isPunct(")")) {
                e->args.push_back(parseExpr());
                while (isPunct(",")) {
                    ++i_;
                    e->args.push_back(parseExpr());
                }
            }
            expectPunct(")");
        }
    }
    // Members are looked up by path together with the argument count, so the same path with a
    // different number of arguments is not accepted.
    const std::optional<std::size_t> member = findMember(path, e->args.size());
    if (!member) fail("不支持的模块功能 " + path);
    e->text = path;
    // The member's position is stored in value, and Evaluator::module passes it on to
    // evaluateMember.
    e->value = static_cast<std::int64_t>(*member);
    return e;
}

}  // namespace quillvarden::yara
