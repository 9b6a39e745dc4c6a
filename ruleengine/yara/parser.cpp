#include "ruleengine/yara/parser.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "ruleengine/yara/lexer.h"
#include "ruleengine/yara/modules.h"

namespace quillvarden::yara {
namespace {

// A rule the engine cannot read (or cannot evaluate faithfully); caught per rule.
struct Unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const std::set<std::string> kExternals = {"filename", "filepath", "extension", "filetype", "owner"};
const std::set<std::string> kReadFunctions = {"int8",    "int16",    "int32",    "uint8",    "uint16",    "uint32",
                                              "int8be",  "int16be",  "int32be",  "uint8be",  "uint16be",  "uint32be"};
const std::set<std::string> kKeywords = {
    "all",     "and",        "any",     "ascii",    "at",         "base64",  "base64wide", "condition", "contains",
    "endswith", "entrypoint", "false",   "filesize", "for",        "fullword", "global",     "import",    "icontains",
    "iendswith", "iequals",   "in",      "include",  "istartswith", "matches", "meta",       "nocase",    "none",
    "not",     "of",         "or",      "private",  "rule",       "startswith", "strings",   "them",      "true",
    "wide",    "xor"};

int parseSeverity(std::string value) {
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value.find("critical") != std::string::npos) return 3;
    if (value.find("high") != std::string::npos) return 2;
    if (value.find("med") != std::string::npos) return 1;
    if (value.find("low") != std::string::npos) return 0;
    return 2;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    ParsedFile run() {
        ParsedFile file;
        while (!at(Tok::End)) {
            if (at(Tok::Error)) {
                file.skipped.push_back({"", "无法解析的规则文本（第 " + std::to_string(peek().line) + " 行）：" + peek().text});
                break;
            }
            if (isWord("import")) {
                ++i_;
                if (!at(Tok::Text)) {
                    file.skipped.push_back({"", "import 语句不完整"});
                    skipToNextRule();
                    continue;
                }
                imports_.insert(peek().text);
                ++i_;
                continue;
            }
            if (isWord("include")) {
                // Other files are loaded on their own; an include is not followed.
                i_ += at(Tok::Text, 1) ? 2 : 1;
                continue;
            }
            const std::size_t start = i_;
            std::string name;
            try {
                RuleDef rule = parseRule(name);
                validate(rule);
                known_[rule.name] = true;
                file.rules.push_back(std::move(rule));
            } catch (const Unsupported& why) {
                file.skipped.push_back({name, why.what()});
                i_ = start;
                skipRule();
            }
        }
        return file;
    }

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

    // After an unreadable rule: on at the next rule of the file.
    void skipRule() {
        int depth = 0;
        bool opened = false;
        while (!at(Tok::End) && !at(Tok::Error)) {
            if (isPunct("{")) {
                ++depth;
                opened = true;
            } else if (isPunct("}")) {
                --depth;
                if (opened && depth <= 0) {
                    ++i_;
                    return;
                }
            }
            ++i_;
        }
    }
    void skipToNextRule() {
        while (!at(Tok::End) && !at(Tok::Error) && !isWord("rule") && !isWord("private") && !isWord("global")) ++i_;
    }

    RuleDef parseRule(std::string& name) {
        referenced_.clear();
        referencesAll_ = false;
        depth_ = 0;
        anonymousDepth_ = 0;
        variables_.clear();
        inQuantifier_ = false;
        RuleDef rule;
        rule.line = peek().line;
        while (isWord("private") || isWord("global")) {
            (peek().text == "private" ? rule.isPrivate : rule.isGlobal) = true;
            ++i_;
        }
        expectWord("rule");
        if (!at(Tok::Identifier)) fail("缺少规则名");
        name = rule.name = peek().text;
        ++i_;
        if (kKeywords.count(rule.name)) fail("规则名是保留字");
        if (isPunct(":")) {
            ++i_;
            while (at(Tok::Identifier) && !isPunct("{")) rule.tags.push_back(t_[i_++].text);
        }
        expectPunct("{");
        if (isWord("meta") && isPunct(":", 1)) {
            i_ += 2;
            parseMeta(rule);
        }
        if (isWord("strings") && isPunct(":", 1)) {
            i_ += 2;
            parseStrings(rule);
        }
        expectWord("condition");
        expectPunct(":");
        strings_ = &rule.strings;
        rule.condition = parseExpr();
        expectPunct("}");
        if (rule.description.empty()) rule.description = rule.name;
        return rule;
    }

    void parseMeta(RuleDef& rule) {
        while (at(Tok::Identifier) && isPunct("=", 1)) {
            const std::string key = peek().text;
            i_ += 2;
            std::string value;
            if (at(Tok::Text)) {
                value = peek().text;
                ++i_;
            } else if (at(Tok::Number)) {
                value = std::to_string(peek().value);
                ++i_;
            } else if (isPunct("-") && at(Tok::Number, 1)) {
                value = "-" + std::to_string(peek(1).value);
                i_ += 2;
            } else if (isWord("true") || isWord("false")) {
                value = peek().text;
                ++i_;
            } else {
                fail("无法识别的 meta 值");
            }
            std::string lower = key;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "description" || lower == "desc" || lower == "info") rule.description = value;
            if (lower == "severity" || lower == "threat_level" || lower == "level") rule.severity = parseSeverity(value);
        }
    }

    void parseStrings(RuleDef& rule) {
        while (at(Tok::StringId)) {
            StringDef s;
            s.id = peek().text;
            if (!s.id.empty() && s.id.back() == '*') fail("字符串名中不能有 *");
            ++i_;
            expectPunct("=");
            if (at(Tok::Text)) {
                s.kind = StringDef::Kind::Text;
                s.value = peek().text;
                if (s.value.empty()) fail("空字符串");
            } else if (at(Tok::Hex)) {
                s.kind = StringDef::Kind::Hex;
                s.value = peek().text;
            } else if (at(Tok::Regex)) {
                s.kind = StringDef::Kind::Regex;
                s.value = peek().text;
                s.regexNocase = peek().flags.find('i') != std::string::npos;
                s.regexDotAll = peek().flags.find('s') != std::string::npos;
            } else {
                fail("无法识别的字符串定义");
            }
            ++i_;
            parseModifiers(s);
            if (!s.id.empty()) {
                for (const StringDef& other : rule.strings) {
                    if (other.id == s.id) fail("字符串 $" + s.id + " 重复定义");
                }
            }
            rule.strings.push_back(std::move(s));
        }
        if (rule.strings.empty()) fail("strings 段为空");
    }

    void parseModifiers(StringDef& s) {
        std::set<std::string> seen;
        for (;;) {
            if (!at(Tok::Identifier)) return;
            const std::string m = peek().text;
            static const std::set<std::string> kModifiers = {"ascii", "wide", "nocase", "fullword", "private",
                                                            "xor",   "base64", "base64wide"};
            if (!kModifiers.count(m)) return;
            ++i_;
            if (!seen.insert(m).second) fail("修饰符 " + m + " 重复");
            if (m == "ascii") s.ascii = true;
            if (m == "wide") s.wide = true;
            if (m == "nocase") s.nocase = true;
            if (m == "fullword") s.fullword = true;
            if (m == "private") s.isPrivate = true;
            if (m == "xor") {
                s.xorKeys = true;
                if (isPunct("(")) {
                    ++i_;
                    if (!at(Tok::Number)) fail("xor 参数无效");
                    s.xorMin = s.xorMax = static_cast<int>(peek().value);
                    ++i_;
                    if (isPunct("-")) {
                        ++i_;
                        if (!at(Tok::Number)) fail("xor 参数无效");
                        s.xorMax = static_cast<int>(peek().value);
                        ++i_;
                    }
                    expectPunct(")");
                    if (s.xorMin < 0 || s.xorMax > 255 || s.xorMin > s.xorMax) fail("xor 范围无效");
                }
            }
            if (m == "base64" || m == "base64wide") {
                (m == "base64" ? s.base64 : s.base64wide) = true;
                if (isPunct("(")) {
                    ++i_;
                    if (!at(Tok::Text) || peek().text.size() != 64) fail("base64 字母表必须是 64 个字节");
                    if (!s.base64Alphabet.empty() && s.base64Alphabet != peek().text) fail("base64 字母表不一致");
                    s.base64Alphabet = peek().text;
                    ++i_;
                    expectPunct(")");
                }
            }
        }
    }

    // Expressions, by precedence: or < and < not < equality < relational < | < ^ < & <
    // shifts < + - < * \ % < unary.
    ExprPtr make(Expr::Kind kind) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        return e;
    }
    ExprPtr binary(std::string op, ExprPtr a, ExprPtr b) {
        auto e = make(Expr::Kind::Binary);
        e->opCode = Expr::opFromText(op, false);
        e->args.push_back(std::move(a));
        e->args.push_back(std::move(b));
        return e;
    }

    // Nesting is bounded so that a hostile rule file cannot exhaust the stack.
    struct Nesting {
        Parser& parser;
        explicit Nesting(Parser& p) : parser(p) {
            if (++parser.depth_ > kMaxNesting) parser.fail("条件嵌套过深");
        }
        ~Nesting() { --parser.depth_; }
    };
    static constexpr int kMaxNesting = 128;

    ExprPtr parseExpr() {
        Nesting nesting(*this);
        return parseOr();
    }
    ExprPtr parseOr() {
        auto e = parseAnd();
        while (isWord("or")) {
            ++i_;
            e = binary("or", std::move(e), parseAnd());
        }
        return e;
    }
    ExprPtr parseAnd() {
        auto e = parseNot();
        while (isWord("and")) {
            ++i_;
            e = binary("and", std::move(e), parseNot());
        }
        return e;
    }
    ExprPtr parseNot() {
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
    ExprPtr parseEquality() {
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
    ExprPtr parseRelational() {
        auto e = parseBitOr();
        while (isPunct("<") || isPunct("<=") || isPunct(">") || isPunct(">=")) {
            const std::string op = peek().text;
            ++i_;
            e = binary(op, std::move(e), parseBitOr());
        }
        return e;
    }
    ExprPtr parseBitOr() {
        auto e = parseBitXor();
        while (isPunct("|")) {
            ++i_;
            e = binary("|", std::move(e), parseBitXor());
        }
        return e;
    }
    ExprPtr parseBitXor() {
        auto e = parseBitAnd();
        while (isPunct("^")) {
            ++i_;
            e = binary("^", std::move(e), parseBitAnd());
        }
        return e;
    }
    ExprPtr parseBitAnd() {
        auto e = parseShift();
        while (isPunct("&")) {
            ++i_;
            e = binary("&", std::move(e), parseShift());
        }
        return e;
    }
    ExprPtr parseShift() {
        auto e = parseAdditive();
        while (isPunct("<<") || isPunct(">>")) {
            const std::string op = peek().text;
            ++i_;
            e = binary(op, std::move(e), parseAdditive());
        }
        return e;
    }
    ExprPtr parseAdditive() {
        auto e = parseMultiplicative();
        while (isPunct("+") || isPunct("-")) {
            const std::string op = peek().text;
            ++i_;
            e = binary(op, std::move(e), parseMultiplicative());
        }
        return e;
    }
    ExprPtr parseMultiplicative() {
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
    ExprPtr parseUnary() {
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

    ExprPtr parseRange() {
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

    // A string reference: the index of "$a", which must exist; -1 for the anonymous
    // string inside for..of.
    std::int64_t stringRef(const std::string& id) {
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

    // The strings of "them" or "($a, $b*)", as indexes in rule order.
    std::vector<std::size_t> stringSet() {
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
                    if (std::find(ids.begin(), ids.end(), k) == ids.end()) ids.push_back(k);
                }
            }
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

    bool startsQuantifier() const {
        return isWord("all") || isWord("any") || isWord("none");
    }

    // "all", "any", "none", an expression, or an expression followed by "%".
    void parseQuantifier(Expr& e) {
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
        inQuantifier_ = true;
        e.count = parseAdditive();
        inQuantifier_ = false;
        e.quantifier = Expr::Quantifier::Count;
        if (isPunct("%")) {
            ++i_;
            e.quantifier = Expr::Quantifier::Percent;
        }
    }

    ExprPtr parseOf(ExprPtr e) {
        expectWord("of");
        if (isPunct("(") && at(Tok::Identifier, 1)) fail("不支持对规则集合的 of");
        e->stringIndexes = stringSet();
        if (isWord("in")) fail("不支持带范围的 of");
        return e;
    }

    ExprPtr parseFor() {
        expectWord("for");
        auto e = make(Expr::Kind::ForOf);
        parseQuantifier(*e);
        if (isWord("of")) {
            ++i_;
            e->stringIndexes = stringSet();
            expectPunct(":");
            expectPunct("(");
            ++anonymousDepth_;
            e->body = parseExpr();
            --anonymousDepth_;
            expectPunct(")");
            return e;
        }
        e->kind = Expr::Kind::ForIn;
        if (e->quantifier == Expr::Quantifier::Percent) fail("for 循环不支持百分比量词");
        if (!at(Tok::Identifier)) fail("for 循环缺少变量");
        e->text = peek().text;
        ++i_;
        if (isPunct(",")) fail("不支持多变量的 for 循环");
        expectWord("in");
        expectPunct("(");
        auto first = parseExpr();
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
        variables_.push_back(e->text);
        e->body = parseExpr();
        variables_.pop_back();
        expectPunct(")");
        return e;
    }

    ExprPtr parsePrimary() {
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
            case Tok::StringId: {
                auto e = make(Expr::Kind::StringMatch);
                e->value = stringRef(t.text);
                ++i_;
                if (isWord("at")) {
                    ++i_;
                    e->kind = Expr::Kind::StringAt;
                    e->args.push_back(parseUnary());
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
                    if (isPunct("%") && isWord("of", 1)) fail("不支持括号内的百分比量词");
                    return e;
                }
                fail("表达式中出现了 “" + t.text + "”");
            case Tok::Identifier: return parseWord();
            default: fail("条件表达式不完整");
        }
    }

    ExprPtr parseWord() {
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
        if (known_.count(word)) {
            ++i_;
            auto e = make(Expr::Kind::RuleRef);
            e->text = word;
            return e;
        }
        if (kKeywords.count(word)) fail("表达式中出现了 “" + word + "”");
        fail("未知的标识符 " + word);
    }

    ExprPtr parseModule() {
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
        if (!isSupportedMember(path, e->args.size())) fail("不支持的模块功能 " + path);
        e->text = path;
        return e;
    }

    // What the compiler of the reference implementation would refuse, refused here too.
    void validate(const RuleDef& rule) {
        for (const StringDef& s : rule.strings) {
            if (!s.id.empty() && !referencesAll_ && !referenced_.count(s.id)) fail("未使用的字符串 $" + s.id);
            if (s.id.empty() && !referencesAll_) fail("匿名字符串未被使用");
            const bool modified = s.ascii || s.wide || s.nocase || s.fullword || s.xorKeys || s.base64 || s.base64wide;
            if (s.kind == StringDef::Kind::Hex && modified) fail("十六进制串不能带修饰符");
            if (s.kind == StringDef::Kind::Regex && (s.xorKeys || s.base64 || s.base64wide)) fail("正则表达式不能带 xor/base64");
            if (s.xorKeys && (s.nocase || s.base64 || s.base64wide)) fail("xor 不能与 nocase/base64 同用");
            if ((s.base64 || s.base64wide) && (s.nocase || s.fullword)) fail("base64 不能与 nocase/fullword 同用");
            if ((s.base64 || s.base64wide) && s.value.size() < 3) fail("base64 字符串至少 3 个字节");
        }
    }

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

}  // namespace

ParsedFile parseRuleFile(std::string_view text) { return Parser(tokenize(text)).run(); }

}  // namespace quillvarden::yara
