// The event log's schema as the log engines read it: the ECS type of every field the
// program writes, which fields every line has, and the words some of them may hold.
// problemsOf() lists what a line breaks; empty when it is a valid line.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillvarden::test {

// The types ecsTypeHolds can check: KeywordArray means a non-empty array of strings and Object a
// nested object.
enum class EcsType { Keyword, Text, Long, Date, Boolean, KeywordArray, Object };

// One schema entry: the dotted path, the type its value must have, and whether every line must
// carry it.
struct EcsField {
    const char* path;
    EcsType type;
    bool required;
};

// Built once on the first call and shared; this order is the order in which missing and wrong-type
// problems are reported.
inline const std::vector<EcsField>& ecsFields() {
    static const std::vector<EcsField> fields = {
        {"@timestamp", EcsType::Date, true},
        {"message", EcsType::Text, true},
        {"ecs.version", EcsType::Keyword, true},
        {"event.kind", EcsType::Keyword, true},
        {"event.category", EcsType::KeywordArray, true},
        {"event.type", EcsType::KeywordArray, true},
        {"event.action", EcsType::Keyword, true},
        {"event.outcome", EcsType::Keyword, true},
        {"event.id", EcsType::Keyword, true},
        {"event.module", EcsType::Keyword, true},
        {"event.created", EcsType::Date, true},
        {"event.start", EcsType::Date, false},
        {"event.duration", EcsType::Long, false},
        {"event.severity", EcsType::Long, false},
        {"event.risk_score", EcsType::Long, false},
        {"host.os.type", EcsType::Keyword, true},
        {"host.name", EcsType::Keyword, false},
        {"host.hostname", EcsType::Keyword, false},
        {"observer.vendor", EcsType::Keyword, true},
        {"observer.product", EcsType::Keyword, true},
        {"observer.version", EcsType::Keyword, true},
        {"observer.type", EcsType::Keyword, true},
        {"file.path", EcsType::Keyword, false},
        {"file.name", EcsType::Keyword, false},
        {"file.size", EcsType::Long, false},
        {"file.hash.sha256", EcsType::Keyword, false},
        {"rule.name", EcsType::Keyword, false},
        {"rule.description", EcsType::Keyword, false},
        {"rule.category", EcsType::Keyword, false},
        {"threat.framework", EcsType::Keyword, false},
        {"threat.tactic.id", EcsType::KeywordArray, false},
        {"threat.tactic.name", EcsType::KeywordArray, false},
        {"threat.technique.id", EcsType::KeywordArray, false},
        {"process.pid", EcsType::Long, false},
        {"process.executable", EcsType::Keyword, false},
        {"process.name", EcsType::Keyword, false},
        {"registry.hive", EcsType::Keyword, false},
        {"registry.key", EcsType::Keyword, false},
        {"registry.value", EcsType::Keyword, false},
        {"registry.path", EcsType::Keyword, false},
        {"registry.data.strings", EcsType::KeywordArray, false},
        // The program's own fields, in its own namespace as ECS asks of custom fields.
        {"quillvarden", EcsType::Object, false},
    };
    return fields;
}

// Walks a dotted path through nested objects, so event.category finds
// document["event"]["category"]; null as soon as a step is missing or its parent is not an object.
// @timestamp is looked up directly as one top-level key.
inline const nlohmann::json* ecsFieldAt(const nlohmann::json& document, const std::string& path) {
    if (path == "@timestamp") return document.contains(path) ? &document[path] : nullptr;
    const nlohmann::json* at = &document;
    std::size_t from = 0;
    for (;;) {
        const std::size_t dot = path.find('.', from);
        const std::string key = path.substr(from, dot - from);
        if (!at->is_object() || !at->contains(key)) return nullptr;
        at = &(*at)[key];
        if (dot == std::string::npos) return at;
        from = dot + 1;
    }
}

inline bool ecsTypeHolds(EcsType type, const nlohmann::json& value) {
    // UTC with exactly three fractional digits and a trailing Z; a time zone offset or missing
    // milliseconds fails.
    static const std::regex date(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    switch (type) {
        case EcsType::Keyword:
        case EcsType::Text: return value.is_string();
        case EcsType::Long: return value.is_number_integer();
        case EcsType::Date: return value.is_string() && std::regex_match(value.get<std::string>(), date);
        case EcsType::Boolean: return value.is_boolean();
        case EcsType::Object: return value.is_object();
        case EcsType::KeywordArray:
            // An empty array fails, as does one with any non-string item.
            return value.is_array() && !value.empty() &&
                   std::all_of(value.begin(), value.end(), [](const nlohmann::json& item) { return item.is_string(); });
    }
    // Reached only for a value outside the enumerators.
    return false;
}

// Every leaf of the document that the schema names, and nothing else.
inline void ecsUnknownFields(const nlohmann::json& value, const std::string& path, std::vector<std::string>& unknown) {
    const auto& fields = ecsFields();
    // A path the schema names is checked elsewhere, even when its value is an object as with
    // quillvarden, so nothing beneath it is listed.
    const bool named = std::any_of(fields.begin(), fields.end(), [&](const EcsField& f) { return path == f.path; });
    if (named) return;
    // A leaf, or an empty object, not named by the schema is reported by its full dotted path; for
    // example {"event":{"x":1}} gives event.x, since event itself is not named and so is descended
    // into.
    if (!value.is_object() || value.empty()) {
        unknown.push_back(path);
        return;
    }
    // Top-level keys start without a leading dot.
    for (const auto& [key, item] : value.items()) ecsUnknownFields(item, path.empty() ? key : path + "." + key, unknown);
}

// What is wrong with one line of the log (its raw text, so that order and form count).
inline std::vector<std::string> ecsProblemsOf(const std::string& line) {
    std::vector<std::string> problems;
    // A raw newline in the text is reported, but the checks go on.
    if (line.find('\n') != std::string::npos) problems.push_back("more than one line");
    // Parsing with exceptions turned off: bad JSON comes back as a discarded value.
    const nlohmann::json document = nlohmann::json::parse(line, nullptr, false);
    // A non-object returns at once with this one problem, dropping any found before it.
    if (document.is_discarded() || !document.is_object()) return {"not a JSON object: " + line};
    // Compact, keys in ascending order at every level: the same text as a fresh dump.
    if (document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) != line) {
        problems.push_back("not in compact form with sorted keys");
    }
    // An absent optional field passes; a present field of the wrong type is reported with its
    // value, whether required or not.
    for (const EcsField& field : ecsFields()) {
        const nlohmann::json* value = ecsFieldAt(document, field.path);
        if (value == nullptr) {
            if (field.required) problems.push_back(std::string("missing ") + field.path);
        } else if (!ecsTypeHolds(field.type, *value)) {
            problems.push_back(std::string("wrong type: ") + field.path + " = " + value->dump());
        }
    }
    std::vector<std::string> unknown;
    ecsUnknownFields(document, "", unknown);
    for (const std::string& path : unknown) problems.push_back("not in the schema: " + path);

    // Checks a field against allowed words; an absent field passes, arrays are checked item by
    // item, and a non-string item also fails.
    const auto oneOf = [&](const char* path, std::vector<std::string> words) {
        const nlohmann::json* value = ecsFieldAt(document, path);
        if (value == nullptr) return;
        const auto check = [&](const nlohmann::json& item) {
            if (!item.is_string() || std::find(words.begin(), words.end(), item.get<std::string>()) == words.end())
                problems.push_back(std::string("not an allowed ") + path + ": " + item.dump());
        };
        if (value->is_array()) {
            for (const auto& item : *value) check(item);
        } else {
            check(*value);
        }
    };
    // Each type one that ECS expects of one of the document's categories.
    const nlohmann::json* categories = ecsFieldAt(document, "event.category");
    const nlohmann::json* types = ecsFieldAt(document, "event.type");
    // Runs only when both are arrays, wrong types having been reported above. Example: categories
    // ["file"] with type "start" fails, while ["file","process"] passes because process expects
    // start. A type such as access can fit a category here and still fail the event.type word list
    // below.
    if (categories && types && categories->is_array() && types->is_array()) {
        static const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
            {"malware", {"info"}},
            {"file", {"access", "change", "creation", "deletion", "info"}},
            {"process", {"access", "change", "end", "info", "start"}},
            {"configuration", {"access", "change", "creation", "deletion", "info"}},
        };
        for (const auto& type : *types) {
            const bool fits = std::any_of(categories->begin(), categories->end(), [&](const nlohmann::json& category) {
                return std::any_of(expected.begin(), expected.end(), [&](const auto& entry) {
                    return category == entry.first &&
                           std::find(entry.second.begin(), entry.second.end(), type) != entry.second.end();
                });
            });
            if (!fits) problems.push_back("a type no category of the line expects: " + type.dump());
        }
    }
    // A field absent from the line passes here; required ones were already reported as missing.
    oneOf("event.kind", {"alert", "event"});
    oneOf("event.category", {"malware", "file", "process", "configuration"});
    oneOf("event.type", {"info", "start", "end", "change", "creation", "deletion"});
    oneOf("event.outcome", {"success", "failure", "unknown"});
    oneOf("host.os.type", {"windows", "linux"});
    // Exactly 64 lower-case hex digits; upper-case hex fails.
    if (const nlohmann::json* sha = ecsFieldAt(document, "file.hash.sha256"); sha && sha->is_string()) {
        if (!std::regex_match(sha->get<std::string>(), std::regex("[0-9a-f]{64}")))
            problems.push_back("file.hash.sha256 is no SHA-256: " + sha->dump());
    }
    // T followed by four digits, optionally a dot and three more, as in T1234.567; every item is
    // checked.
    if (const nlohmann::json* ids = ecsFieldAt(document, "threat.technique.id"); ids && ids->is_array()) {
        for (const auto& id : *ids) {
            if (!id.is_string() || !std::regex_match(id.get<std::string>(), std::regex(R"(T\d{4}(\.\d{3})?)")))
                problems.push_back("not a technique id: " + id.dump());
        }
    }
    return problems;
}

}  // namespace quillvarden::test
