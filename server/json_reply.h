// Replies of the JSON routes.
#pragma once

#include <optional>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quillvarden {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

void replyJson(httplib::Response& res, const nlohmann::json& body, int status = 200);
void replyJsonIndented(httplib::Response& res, const nlohmann::json& body, int status = 200);

// {"message": message, "status": "error"}
void replyError(httplib::Response& res, int status, std::string_view message);

// The fixed 400 reply of the file, trust and protection routes to a body that is not
// JSON: the exact text {"status":"error","message":"invalid JSON"} as "application/json".
void replyInvalidJsonFixed(httplib::Response& res);

// The scan route's 400 reply to a body that is not JSON.
void replyInvalidJsonBody(httplib::Response& res);

// The {"enabled": true|false} body of a switch route; on anything else the 400 reply
// is sent and nothing returned.
std::optional<bool> enabledFromBody(const httplib::Request& req, httplib::Response& res);

}  // namespace quillvarden
