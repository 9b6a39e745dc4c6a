/*
 * Turns a schedule into concrete local times and validates schedule requests. localTime and
 * atTimeOfDay share one mutex around the C time functions. latestOccurrence finds the newest
 * scheduled instant at or before now. nextOccurrence adds one period to that instant. isDue
 * compares it with the creation time and the last run.
 */
#include "server/scan_schedule.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "records/json_text.h"

namespace quillvarden {
namespace {

// std::localtime shares one buffer between threads.
std::mutex localTimeMutex;

std::tm localTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::lock_guard<std::mutex> lock(localTimeMutex);
    const std::tm* local = std::localtime(&seconds);
    // If the conversion fails, the result is a zeroed tm.
    return local ? *local : std::tm{};
}

// The schedule's time of day on the day `local` names, moved by `days` (calendar
// days, so that a change to or from summer time keeps the wall-clock time).
std::int64_t atTimeOfDay(std::tm local, int minuteOfDay, int days) {
    // mktime normalises an out-of-range day. For example, the 2nd moved by -3 days becomes a date
    // late in the previous month.
    local.tm_mday += days;
    local.tm_hour = minuteOfDay / 60;
    local.tm_min = minuteOfDay % 60;
    local.tm_sec = 0;
    // -1 lets mktime work out whether summer time applies on the target date.
    local.tm_isdst = -1;
    std::lock_guard<std::mutex> lock(localTimeMutex);
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

int periodDays(const ScanSchedule& schedule) { return schedule.frequency == "weekly" ? 7 : 1; }

std::string clockText(int minuteOfDay) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minuteOfDay / 60, minuteOfDay % 60);
    return text;
}

}  // namespace

std::int64_t latestOccurrence(const ScanSchedule& schedule, std::int64_t nowMs) {
    const std::tm local = localTime(nowMs);
    int back = 0;
    // Counts the days back to the scheduled weekday. For example, on a Wednesday (3) with a Monday
    // (1) schedule, (3-1+7)%7 = 2. For a Thursday (4) schedule, it is 6.
    if (schedule.frequency == "weekly") back = (local.tm_wday - schedule.weekday + 7) % 7;
    std::int64_t at = atTimeOfDay(local, schedule.minuteOfDay, -back);
    // The time is still ahead of now, so the schedule steps back one whole period. For example, a
    // daily 09:00 schedule checked at 08:00 gives yesterday's 09:00.
    if (at > nowMs) at = atTimeOfDay(local, schedule.minuteOfDay, -back - periodDays(schedule));
    return at;
}

std::int64_t nextOccurrence(const ScanSchedule& schedule, std::int64_t nowMs) {
    const std::int64_t latest = latestOccurrence(schedule, nowMs);
    return atTimeOfDay(localTime(latest), schedule.minuteOfDay, periodDays(schedule));
}

bool isDue(const ScanSchedule& schedule, std::int64_t nowMs) {
    const std::int64_t latest = latestOccurrence(schedule, nowMs);
    // The createdAtMs check stops a new schedule from firing for an occurrence that came before it
    // was made. The lastRunMs check stops one occurrence from running twice.
    return latest > schedule.createdAtMs && latest > schedule.lastRunMs;
}

nlohmann::json ScanSchedule::toJson(std::int64_t nowMs) const {
    return {{"frequency", frequency}, {"id", id},         {"kind", kind},
            {"lastRunMs", lastRunMs}, {"nextRunMs", nextOccurrence(*this, nowMs)},
            {"time", clockText(minuteOfDay)}, {"weekday", weekday}};
}

std::optional<std::string> readSchedule(const nlohmann::json& body, ScanSchedule& schedule) {
    if (!body.is_object()) return "缺少 kind、frequency 和 time";
    schedule.kind = stringAt(body, "kind");
    if (schedule.kind != "quick" && schedule.kind != "full") return "kind 应为 quick 或 full";
    schedule.frequency = stringAt(body, "frequency");
    if (schedule.frequency != "daily" && schedule.frequency != "weekly") return "frequency 应为 daily 或 weekly";
    const std::string time = stringAt(body, "time");
    const auto digit = [&](std::size_t at) { return at < time.size() && time[at] >= '0' && time[at] <= '9'; };
    // Only the exact form HH:MM passes. "9:30" and "09:30:00" are refused.
    const bool shaped = time.size() == 5 && time[2] == ':' && digit(0) && digit(1) && digit(3) && digit(4);
    const int hour = shaped ? (time[0] - '0') * 10 + (time[1] - '0') : -1;
    const int minute = shaped ? (time[3] - '0') * 10 + (time[4] - '0') : -1;
    // For example, "24:00" is refused for its hour and "12:60" for its minute.
    if (!shaped || hour > 23 || minute > 59) return "time 应为 HH:MM（00:00 到 23:59）";
    // For example, "07:45" becomes 465.
    schedule.minuteOfDay = hour * 60 + minute;
    schedule.weekday = 0;
    if (schedule.frequency == "weekly") {
        const auto day = body.find("weekday");
        if (day == body.end() || !day->is_number_integer() || day->get<int>() < 0 || day->get<int>() > 6) {
            return "weekday 应为 0（星期日）到 6（星期六）";
        }
        schedule.weekday = day->get<int>();
    }
    return std::nullopt;
}

}  // namespace quillvarden
