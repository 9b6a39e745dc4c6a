/*
 * Turns rule text into rules: parseRuleFile tokenizes the whole text once and RuleParser::run
 * walks the tokens, handling import and include statements itself and passing each rule to
 * parseRule and then validate. parseRule reads the header, meta, strings and condition in that
 * order and resets the per-rule state that validate checks afterwards. A failure that reaches run
 * as Unsupported is recorded with the rule's name and reason, the tokens are rewound to the rule's
 * first token and skipped past its closing brace, so one bad rule does not stop the rest. An error
 * token, by contrast, ends the whole file.
 */
#include "ruleengine/yara/parser.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "ruleengine/yara/rule_parser.h"

namespace quillvarden::yara {
namespace {

// Reserved words: parseRule refuses a rule whose name is one of these.
const std::set<std::string> kKeywords = {
    "all",     "and",        "any",     "ascii",    "at",         "base64",  "base64wide", "condition", "contains",
    "endswith", "entrypoint", "false",   "filesize", "for",        "fullword", "global",     "import",    "icontains",
    "iendswith", "iequals",   "in",      "include",  "istartswith", "matches", "meta",       "nocase",    "none",
    "not",     "of",         "or",      "private",  "rule",       "startswith", "strings",   "them",      "true",
    "wide",    "xor"};

// Maps a severity text to 0 (low) through 3 (critical) by substring, tested in the order critical,
// high, med, low after lower-casing. "Medium-High" becomes 2 because "high" is tested before
// "med", and "Medium" becomes 1. Text containing none of the four words, including numbers such as
// "3", gives 2.
int parseSeverity(std::string value) {
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value.find("critical") != std::string::npos) return 3;
    if (value.find("high") != std::string::npos) return 2;
    if (value.find("med") != std::string::npos) return 1;
    if (value.find("low") != std::string::npos) return 0;
    return 2;
}

}  // namespace

bool isKeyword(const std::string& word) { return kKeywords.count(word) > 0; }

ParsedFile RuleParser::run() {
    ParsedFile file;
    while (!at(Tok::End)) {
        // Nothing after an error token is read, so no later rule of the file is loaded. The report
        // names the line and text of that token.
        if (at(Tok::Error)) {
            file.skipped.push_back({"", "无法解析的规则文本（第 " + std::to_string(peek().line) + " 行）：" + peek().text});
            break;
        }
        // The module name is only recorded here and is not checked against the known modules. An
        // import with no text token after it skips forward to the next token that can begin a
        // rule.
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
        // Kept so that a failed rule can be skipped from its own first token, wherever inside the
        // rule the failure came.
        const std::size_t start = i_;
        std::string name;
        try {
            RuleDef rule = parseRule(name);
            validate(rule);
            // Only rules that both parse and validate are entered in known_.
            known_[rule.name] = true;
            file.rules.push_back(std::move(rule));
        } catch (const Unsupported& why) {
            file.skipped.push_back({name, why.what()});
            // Rewinding is needed because validate fails after parseRule has already consumed the
            // closing "}". Without it, skipRule would start inside the next rule and swallow that
            // rule too.
            i_ = start;
            skipRule();
        }
    }
    return file;
}

// Counts braces from the rule's first token and returns just past the "}" that brings the depth
// back to zero. A "}" seen before any "{" has opened is passed over. With no closing brace it
// stops at End or Error, which run then handles.
void RuleParser::skipRule() {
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

// Stops on the token that can start a rule without consuming it, so run's loop resumes there.
void RuleParser::skipToNextRule() {
    while (!at(Tok::End) && !at(Tok::Error) && !isWord("rule") && !isWord("private") && !isWord("global")) ++i_;
}

RuleDef RuleParser::parseRule(std::string& name) {
    // Per-rule state is cleared here because one RuleParser handles every rule of the file.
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
    // name is set before anything else can fail, so a rule that fails later is still reported by
    // its name.
    name = rule.name = peek().text;
    ++i_;
    if (isKeyword(rule.name)) fail("规则名是保留字");
    if (isPunct(":")) {
        ++i_;
        while (at(Tok::Identifier) && !isPunct("{")) rule.tags.push_back(t_[i_++].text);
    }
    expectPunct("{");
    // meta and strings are both optional but must come in this order. A strings section before
    // meta makes expectWord("condition") fail on "meta".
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
    // Set only once the strings section is complete, so the pointer refers to the finished vector
    // while the condition is parsed.
    strings_ = &rule.strings;
    rule.condition = parseExpr();
    expectPunct("}");
    if (rule.description.empty()) rule.description = rule.name;
    return rule;
}

void RuleParser::parseMeta(RuleDef& rule) {
    // Keys are read until the next token is not an identifier followed by "=". A later key of the
    // same meaning overrides an earlier one.
    while (at(Tok::Identifier) && isPunct("=", 1)) {
        const std::string key = peek().text;
        i_ += 2;
        std::string value;
        if (at(Tok::Text)) {
            value = peek().text;
            ++i_;
        } else if (at(Tok::Number)) {
            // Numbers are kept as decimal text. A negative value arrives as two tokens, so "-" and
            // 5 give "-5".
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

void RuleParser::parseStrings(RuleDef& rule) {
    // An anonymous "$" has an empty id. Anonymous ids are exempt from the duplicate check, so
    // several may coexist, while a repeated named id fails.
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
        // Moves past the value token, whichever of the three kinds it was.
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

// Ends at the first token that is not a modifier name and leaves it for the next definition. Each
// modifier may appear only once.
void RuleParser::parseModifiers(StringDef& s) {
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
            // Without parentheses, xorMin and xorMax keep their defaults. "xor(5)" sets both to 5,
            // and "xor(1-0)" fails because min exceeds max.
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
            // base64 and base64wide share one alphabet, so giving each a different 64-byte
            // alphabet fails.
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

// Runs after the condition has been parsed. A named string must be referenced unless the condition
// refers to all strings, and an anonymous one needs that in any case. The remaining checks refuse
// modifier combinations, and a base64 string shorter than 3 bytes is rejected.
void RuleParser::validate(const RuleDef& rule) {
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

ParsedFile parseRuleFile(std::string_view text) { return RuleParser(tokenize(text)).run(); }

}  // namespace quillvarden::yara
