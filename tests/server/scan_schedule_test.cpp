/*
 * Checks scan scheduling in three layers: the time functions latestOccurrence, nextOccurrence and
 * isDue against fixed local times, readSchedule's checks of request bodies, and the schedule
 * routes together with ScanScheduler::runDue on a test server. Times are built through mktime in
 * local time, so the expectations hold in any time zone. runDue takes a launch callback and the
 * current time as arguments, so the test controls both whether another scan is busy and what the
 * clock reads.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/scan_scheduler.h"
#include "server/scan_schedule.h"
#include "records/wall_clock.h"
#include "tests/support/test_server.h"

namespace quillvarden {
namespace {

using nlohmann::json;

// Milliseconds of a local date and time (the tests hold whatever the time zone is).
std::int64_t localMs(int year, int month, int day, int hour, int minute) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    // -1 lets mktime work out daylight saving for the given date itself, so the local wall time
    // maps to the right instant on either side of a change.
    local.tm_isdst = -1;
    // mktime yields seconds; the schedule functions work in milliseconds.
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

ScanSchedule schedule(const std::string& frequency, int weekday, int hour, int minute, std::int64_t created) {
    ScanSchedule s;
    s.frequency = frequency;
    s.weekday = weekday;
    // Stored as minutes since local midnight: 9:30 becomes 570.
    s.minuteOfDay = hour * 60 + minute;
    s.createdAtMs = created;
    return s;
}

// 2026-12-13 is a Sunday.
TEST(ScanSchedule, OccurrencesAndWhenTheyAreDue) {
    // Created on 2026-12-01, before every time queried below, so creation cuts off none of these
    // occurrences.
    const std::int64_t created = localMs(2026, 12, 1, 12, 0);
    const ScanSchedule daily = schedule("daily", 0, 9, 30, created);
    EXPECT_EQ(latestOccurrence(daily, localMs(2026, 12, 13, 10, 0)), localMs(2026, 12, 13, 9, 30));
    // One minute before 9:30 the latest occurrence is still the previous day's.
    EXPECT_EQ(latestOccurrence(daily, localMs(2026, 12, 13, 9, 29)), localMs(2026, 12, 12, 9, 30));
    EXPECT_EQ(nextOccurrence(daily, localMs(2026, 12, 13, 10, 0)), localMs(2026, 12, 14, 9, 30));

    const ScanSchedule wednesday = schedule("weekly", 3, 20, 0, created);
    // Weekday 3 counts from Sunday as 0: from Sunday 12-13 the latest Wednesday 20:00 is 12-09,
    // and the next is 12-16.
    EXPECT_EQ(latestOccurrence(wednesday, localMs(2026, 12, 13, 10, 0)), localMs(2026, 12, 9, 20, 0));
    // At exactly the occurrence time, that occurrence counts as the latest.
    EXPECT_EQ(latestOccurrence(wednesday, localMs(2026, 12, 16, 20, 0)), localMs(2026, 12, 16, 20, 0));
    EXPECT_EQ(nextOccurrence(wednesday, localMs(2026, 12, 13, 10, 0)), localMs(2026, 12, 16, 20, 0));

    struct Case {
        const char* what;
        ScanSchedule schedule;
        std::int64_t now;
        bool due;
    };
    ScanSchedule ranToday = daily;
    // A run at 9:31 is after today's 9:30 occurrence, so that occurrence is covered until
    // tomorrow's.
    ranToday.lastRunMs = localMs(2026, 12, 13, 9, 31);
    ScanSchedule ranYesterday = daily;
    // The last run equals the 12-12 occurrence, so every later occurrence is still unrun.
    ranYesterday.lastRunMs = localMs(2026, 12, 12, 9, 30);
    // isDue answers only yes or no: six days of missed runs still read as due, one run; a weekly
    // schedule made Thursday 12-10 has no Wednesday since creation by 12-13.
    const Case cases[] = {
        {"its time has come", daily, localMs(2026, 12, 13, 9, 30), true},
        {"made after today's time: tomorrow", schedule("daily", 0, 9, 30, localMs(2026, 12, 13, 9, 45)),
         localMs(2026, 12, 13, 10, 0), false},
        {"ran today already", ranToday, localMs(2026, 12, 13, 23, 0), false},
        {"missed while the program was not running: runs once at start", ranYesterday, localMs(2026, 12, 14, 8, 0),
         true},
        {"a week's gap is still one run", ranYesterday, localMs(2026, 12, 20, 8, 0), true},
        {"weekly, before its day", schedule("weekly", 3, 20, 0, localMs(2026, 12, 10, 0, 0)),
         localMs(2026, 12, 13, 10, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isDue(c.schedule, c.now), c.due) << c.what;
}

TEST(ScanSchedule, RequestsAreChecked) {
    struct Case {
        json body;
        const char* problem;  // nullptr: accepted
    };
    // Time must be exactly two digits, a colon and two digits within a day: 24:00, a leading space
    // and a number are each refused; an array body is missing all fields; custom is not a
    // schedulable kind.
    const Case cases[] = {
        {{{"kind", "quick"}, {"frequency", "daily"}, {"time", "09:30"}}, nullptr},
        {{{"kind", "full"}, {"frequency", "weekly"}, {"weekday", 6}, {"time", "23:59"}}, nullptr},
        {{{"kind", "custom"}, {"frequency", "daily"}, {"time", "09:30"}}, "kind 应为 quick 或 full"},
        {{{"kind", "quick"}, {"frequency", "hourly"}, {"time", "09:30"}}, "frequency 应为 daily 或 weekly"},
        {{{"kind", "quick"}, {"frequency", "daily"}, {"time", "24:00"}}, "time 应为 HH:MM（00:00 到 23:59）"},
        {{{"kind", "quick"}, {"frequency", "daily"}, {"time", " 9:30"}}, "time 应为 HH:MM（00:00 到 23:59）"},
        {{{"kind", "quick"}, {"frequency", "daily"}, {"time", 930}}, "time 应为 HH:MM（00:00 到 23:59）"},
        {{{"kind", "quick"}, {"frequency", "weekly"}, {"weekday", 7}, {"time", "09:30"}},
         "weekday 应为 0（星期日）到 6（星期六）"},
        {json::array(), "缺少 kind、frequency 和 time"},
    };
    for (const Case& c : cases) {
        ScanSchedule parsed;
        const auto problem = readSchedule(c.body, parsed);
        if (c.problem) {
            EXPECT_EQ(problem.value_or("(accepted)"), c.problem) << c.body.dump();
        } else {
            EXPECT_FALSE(problem.has_value()) << c.body.dump() << ": " << *problem;
        }
    }
}

// Kept in the history, listed with their next time, removed by id; the scheduler
// starts a due one once, and leaves it due while another scan runs.
TEST(ScanSchedule, KeptRunOnceAndWaitingWhileBusy) {
    test::TestServer server;
    auto client = server.client();
    const auto added = client->Post("/api/schedules", R"({"kind":"quick","frequency":"daily","time":"00:00"})",
                                    "application/json");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    const json reply = json::parse(added->body);
    EXPECT_EQ(reply["schedule"]["time"], "00:00");
    EXPECT_GT(reply["schedule"]["nextRunMs"].get<std::int64_t>(), 0);
    EXPECT_EQ(json::parse(client->Get("/api/schedules")->body)["count"], 1);
    // A body with only kind lacks frequency and time, and is refused with 400.
    EXPECT_EQ(client->Post("/api/schedules", R"({"kind":"quick"})", "application/json")->status, 400);

    History& history = server.program().history;
    const std::int64_t id = reply["schedule"]["id"];
    // Made "yesterday", so that today's midnight is due.
    ScanSchedule made = history.schedules().front();
    // One second past the latest midnight: that occurrence is the one to be run.
    const std::int64_t now = latestOccurrence(made, nowMs()) + 1000;
    history.removeSchedule(id);
    // The schedule is re-added as made two days earlier, so the midnight just passed falls after
    // creation and counts; the new id is what runDue should return.
    made.createdAtMs = now - 2 * 24 * 3600 * 1000LL;
    const std::int64_t again = history.addSchedule(made);

    std::vector<std::string> launched;
    bool busy = true;
    const ScanScheduler::Launch launch = [&](const std::string& kind) {
        if (busy) return false;
        launched.push_back(kind);
        return true;
    };
    // While launch reports busy, runDue starts nothing, returns 0 and leaves the schedule due for
    // the next call.
    EXPECT_EQ(ScanScheduler::runDue(history, launch, now), 0) << "a scan runs: it waits";
    busy = false;
    // Once launch accepts, runDue returns the id of the schedule it started.
    EXPECT_EQ(ScanScheduler::runDue(history, launch, now), again);
    // A minute later that midnight has been run, so nothing is due until the next one.
    EXPECT_EQ(ScanScheduler::runDue(history, launch, now + 60000), 0) << "once a day";
    EXPECT_EQ(launched, std::vector<std::string>{"quick"});

    const auto removed = client->Delete("/api/schedules", json{{"id", again}}.dump(), "application/json");
    ASSERT_TRUE(removed);
    EXPECT_EQ(json::parse(removed->body)["status"], "ok");
    // Deleting the same id twice: the second reply reports notfound instead of failing.
    EXPECT_EQ(json::parse(client->Delete("/api/schedules", json{{"id", again}}.dump(), "application/json")->body)["status"],
              "notfound");
}

}  // namespace
}  // namespace quillvarden
