/*
 * Helpers that write the JSON replies of the routes. Each sets the status and the body together,
 * either compact or indented. Errors take the shape message plus "status":"error". The {"enabled":
 * bool} body of switch routes is parsed here; on failure this sends its own 400, so a route just
 * returns.
 */
#include "server/json_reply.h"

#include <string>

#include "records/json_text.h"

namespace quillvarden {

void replyJson(httplib::Response& res, const nlohmann::json& body, int status) {
    res.status = status;
    res.set_content(dumpCompact(body), kJsonContentType);
}

void replyJsonIndented(httplib::Response& res, const nlohmann::json& body, int status) {
    res.status = status;
    res.set_content(dumpIndented(body), kJsonContentType);
}

void replyError(httplib::Response& res, int status, std::string_view message) {
    replyJson(res, nlohmann::json{{"message", std::string(message)}, {"status", "error"}}, status);
}

void replyInvalidJsonFixed(httplib::Response& res) {
    res.status = 400;
    // Unlike kJsonContentType, this content type carries no charset, and the body is a fixed
    // literal.
    res.set_content(R"({"status":"error","message":"invalid JSON"})", "application/json");
}

void replyInvalidJsonBody(httplib::Response& res) {
    replyError(res, 400, "invalid JSON body");
}

std::optional<bool> enabledFromBody(const httplib::Request& req, httplib::Response& res) {
    const auto body = parseJsonBody(req.body);
    if (!body) {
        replyInvalidJsonFixed(res);
        return std::nullopt;
    }
    // Only an object is searched. An array such as [true] falls through to the missing-field
    // reply, and so does {"enabled": 1}, because it is not a boolean.
    const auto enabled = body->is_object() ? body->find("enabled") : body->end();
    if (!body->is_object() || enabled == body->end() || !enabled->is_boolean()) {
        replyError(res, 400, "缺少 enabled");
        return std::nullopt;
    }
    return enabled->get<bool>();
}

}  // namespace quillvarden
