/*
 * Serves two GET routes that page the history newest first: /api/history/scans and
 * /api/history/events. Both read paging from the query: before is the id to continue below (0 for
 * the newest page) and limit is 1 to 500, default 50. The events route also takes kind, a
 * comma-separated list of event kinds. Each reply holds a count, the rows as JSON and next, the
 * before to ask for the following page.
 */
#include "server/history_routes.h"

#include <charconv>
#include <string>
#include <vector>

#include "server/history/history.h"
#include "server/json_reply.h"

namespace quillvarden {
namespace {

constexpr std::size_t kDefaultPage = 50;
constexpr std::size_t kMaxPage = 500;

// A whole non-negative decimal number, or nothing.
std::optional<std::int64_t> parseCount(const std::string& text) {
    // from_chars rejects a leading '+' or whitespace, "12abc" fails the end check, a value too
    // large for int64 returns an error, and "-3" parses but fails the sign check.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

struct Page {
    std::int64_t before = 0;
    std::size_t limit = kDefaultPage;
};

// The query's paging, or a 400 reply naming what was wrong.
bool readPage(const httplib::Request& req, httplib::Response& res, Page& page) {
    // A parameter that is absent keeps the Page default.
    if (req.has_param("before")) {
        const auto before = parseCount(req.get_param_value("before"));
        if (!before) {
            replyError(res, 400, "无效的参数：before");
            return false;
        }
        page.before = *before;
    }
    if (req.has_param("limit")) {
        const auto limit = parseCount(req.get_param_value("limit"));
        // For example, limit=0 or limit=501 gets a 400 reply, while limit=500 is accepted.
        if (!limit || *limit == 0 || *limit > static_cast<std::int64_t>(kMaxPage)) {
            replyError(res, 400, "无效的参数：limit（1 到 500）");
            return false;
        }
        page.limit = static_cast<std::size_t>(*limit);
    }
    return true;
}

std::vector<std::string> splitKinds(const std::string& text) {
    std::vector<std::string> kinds;
    std::size_t start = 0;
    // Empty pieces are dropped: "a,,b," gives {"a","b"} and an empty text gives an empty list.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string kind = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!kind.empty()) kinds.push_back(kind);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return kinds;
}

// The id to ask "before" for the next page, 0 when this one was the last.
template <typename Row>
std::int64_t nextBefore(const std::vector<Row>& rows, std::size_t limit) {
    // A full page gives its last row's id, and a short or empty page gives 0. For example, with
    // limit 50, fifty rows ending at id 1201 give next 1201. A full page that happens to be the
    // last one still gives a nonzero next; the request after it comes back empty with next 0.
    return rows.size() == limit && !rows.empty() ? rows.back().id : 0;
}

}  // namespace

void registerHistoryRoutes(httplib::Server& server, History& history) {
    // history is captured by reference, so it must outlive the server.
    server.Get("/api/history/scans", [&history](const httplib::Request& req, httplib::Response& res) {
        Page page;
        if (!readPage(req, res, page)) return;
        const std::vector<ScanRecord> rows = history.scans(page.before, page.limit);
        nlohmann::json list = nlohmann::json::array();
        for (const ScanRecord& row : rows) list.push_back(row.toJson());
        replyJson(res, {{"count", rows.size()}, {"next", nextBefore(rows, page.limit)}, {"scans", std::move(list)}});
    });

    server.Get("/api/history/events", [&history](const httplib::Request& req, httplib::Response& res) {
        Page page;
        if (!readPage(req, res, page)) return;
        // When kind is absent, httplib returns an empty string, which splits into an empty list.
        const std::vector<std::string> kinds = splitKinds(req.get_param_value("kind"));
        const std::vector<HistoryEvent> rows = history.events(page.before, page.limit, kinds);
        nlohmann::json list = nlohmann::json::array();
        for (const HistoryEvent& row : rows) list.push_back(row.toJson());
        replyJson(res, {{"count", rows.size()}, {"events", std::move(list)}, {"next", nextBefore(rows, page.limit)}});
    });
}

}  // namespace quillvarden
