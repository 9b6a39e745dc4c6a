/*
 * Thin wrappers over nlohmann::json that fix how the program writes JSON text and reads object
 * members. The two writers share one policy that replaces invalid UTF-8, and the three readers
 * share one pattern: find the key, check its type, then fall back.
 */
#include "records/json_text.h"

namespace quillvarden {

std::string dumpCompact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpIndented(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parseJsonBody(std::string_view body) {
    // Passing false for allow_exceptions makes a parse error return a discarded value instead of
    // throwing, so a single check covers both malformed and empty input.
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string stringAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t integerAt(const nlohmann::json& object, const char* key, std::int64_t otherwise) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : otherwise;
}

bool flagAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace quillvarden
