/*
 * Keeps scan, detection, event and schedule history in SQLite. Recording methods queue closures on
 * a background writer, and commit() runs each batch in one transaction followed by pruning. Reads,
 * addSchedule and removeSchedule first flush that queue and then take dbMutex_, so they see every
 * write queued before them. The database starts in memory; open() replaces it with a file, moves a
 * damaged file aside, and falls back to memory when no file can be used.
 */
#include "server/history/history.h"

#include <algorithm>

#include "platform/file_io.h"
#include "records/json_text.h"
#include "records/wall_clock.h"

namespace quillvarden {
namespace {

constexpr std::int64_t kSchemaVersion = 2;  // 2: scheduled scans, who wrote a story

// Every statement says IF NOT EXISTS, so running the whole schema on an existing database only
// adds what is missing. ended_ms and the count columns stay 0 until scanEnded fills them.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS scans(
  id INTEGER PRIMARY KEY, kind TEXT NOT NULL, targets TEXT NOT NULL, started_ms INTEGER NOT NULL,
  ended_ms INTEGER NOT NULL DEFAULT 0, outcome TEXT NOT NULL, files INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0, unreadable INTEGER NOT NULL DEFAULT 0, trusted INTEGER NOT NULL DEFAULT 0,
  threats INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS detections(
  id INTEGER PRIMARY KEY, scan_id INTEGER NOT NULL, source TEXT NOT NULL, file_path TEXT NOT NULL,
  file_name TEXT NOT NULL, member_path TEXT NOT NULL, file_size INTEGER NOT NULL, sha256 TEXT NOT NULL,
  type INTEGER NOT NULL, severity INTEGER NOT NULL, rule_name TEXT NOT NULL, description TEXT NOT NULL,
  detected_ms INTEGER NOT NULL, signature_status TEXT NOT NULL, signer_name TEXT NOT NULL,
  ai_summary TEXT NOT NULL, ai_story TEXT NOT NULL, ai_suggestions TEXT NOT NULL, state TEXT NOT NULL,
  story_by TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS detections_by_state ON detections(state, file_path);
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, kind TEXT NOT NULL, path TEXT NOT NULL,
  outcome TEXT NOT NULL, detail TEXT NOT NULL, scan_id INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS events_by_kind ON events(kind, id);
CREATE TABLE IF NOT EXISTS schedules(
  id INTEGER PRIMARY KEY, kind TEXT NOT NULL, frequency TEXT NOT NULL, weekday INTEGER NOT NULL,
  minute_of_day INTEGER NOT NULL, created_ms INTEGER NOT NULL, last_run_ms INTEGER NOT NULL DEFAULT 0);
)sql";

// Targets are kept as one compact JSON array of strings in a TEXT column, and splitTargets reads
// them back.
std::string joinTargets(const std::vector<std::string>& targets) { return dumpCompact(targets); }

// Text that is not a JSON array yields an empty list, and non-string items are skipped, so a bad
// column still reads.
std::vector<std::string> splitTargets(const std::string& text) {
    const auto parsed = parseJsonBody(text);
    std::vector<std::string> targets;
    if (!parsed || !parsed->is_array()) return targets;
    for (const auto& item : *parsed) {
        if (item.is_string()) targets.push_back(item.get<std::string>());
    }
    return targets;
}

// Suggestions are stored the same way, as a compact JSON array of strings.
std::string suggestionsText(const std::vector<std::string>& suggestions) { return dumpCompact(suggestions); }

// Keeps the newest rows of a table; ids only grow, so the bound is a range of them.
void keepNewest(SqliteDb& db, const char* table, std::size_t rows) {
    // Deletes every id up to MAX(id) minus rows. Example: MAX(id) 1000 with rows 300 deletes ids
    // 1..700 and keeps 701..1000. The bound is on ids, not an exact row count. On an empty table
    // MAX is NULL and nothing is deleted.
    db.prepare(std::string("DELETE FROM ") + table + " WHERE id <= (SELECT MAX(id) FROM " + table + ") - ?1")
        .bind(1, static_cast<std::int64_t>(rows))
        .run();
}

}  // namespace

// detail is stored as JSON text. Anything that does not parse to an object is sent as an empty
// object, so the reply's detail is always an object.
nlohmann::json HistoryEvent::toJson() const {
    nlohmann::json details = nlohmann::json::object();
    if (const auto parsed = parseJsonBody(detail); parsed && parsed->is_object()) details = *parsed;
    return {{"atMs", atMs}, {"detail", details}, {"id", id},          {"kind", kind},
            {"outcome", outcome}, {"path", path}, {"scanId", scanId}};
}

// The constructor opens an in-memory database, so writes queued before open() have somewhere to
// go. persistent_ stays false until a file opens, and the writer starts only once db_ is usable.
History::History(HistoryLimits limits)
    : limits_(limits),
      writer_({limits.maxQueuedWrites, limits.commitInterval}, [this](std::vector<Write>& batch) { commit(batch); }) {
    openDatabase(":memory:");
    persistent_ = false;
    writer_.start();
}

// The writer is stopped in the body, before db_ and the other members are destroyed, because its
// commit callback uses them.
History::~History() { writer_.stop(); }

// Returns false at the first check that fails, leaving db_ open. The caller decides whether to
// close it, move the file aside or retry.
bool History::openDatabase(const std::string& file) {
    if (!db_.open(file)) return false;
    // WAL: readers (the routes) never wait for the writer; NORMAL syncs at checkpoints,
    // which a killed process cannot tear.
    const bool usable = db_.exec("PRAGMA journal_mode=WAL") && db_.exec("PRAGMA synchronous=NORMAL") &&
                        db_.queryInteger("SELECT count(*) FROM sqlite_schema").has_value();
    // usable also requires a count from sqlite_schema, which reads the file, so a file that is not
    // a database is refused here.
    if (!usable) return false;
    {
        // The first row of quick_check must read exactly "ok". No row or any other text means
        // damage. The block ends the statement before the next ones run.
        SqliteStatement check = db_.prepare("PRAGMA quick_check");
        if (!check.step() || check.text(0) != "ok") return false;
    }
    // A missing value maps to -1 and is refused, as is any version above kSchemaVersion. A new
    // file reports 0 and passes.
    const std::int64_t version = db_.queryInteger("PRAGMA user_version").value_or(-1);
    if (version < 0 || version > kSchemaVersion) return false;
    // A first version's detections learn who wrote their stories; the new tables
    // come with the schema.
    if (version == 1 && !db_.exec("ALTER TABLE detections ADD COLUMN story_by TEXT NOT NULL DEFAULT ''")) return false;
    // The full schema creates any tables and indexes a new or version-1 file lacks. The version is
    // stamped only after that succeeds; for example, an empty file goes from 0 to 2.
    if (!db_.exec(kSchema) || !db_.exec("PRAGMA user_version=" + std::to_string(kSchemaVersion))) return false;
    // A scan the last run did not finish never will.
    db_.prepare("UPDATE scans SET outcome=?1 WHERE outcome=?2").bind(1, kScanInterrupted).bind(2, kScanRunning).run();
    // Scan ids continue after the largest stored one: an empty table gives 0+1 = 1, and a table
    // ending at 41 gives 42.
    nextScanId_.store(db_.queryInteger("SELECT IFNULL(MAX(id), 0) FROM scans").value_or(0) + 1);
    return true;
}

// Flushes first, so writes queued for the old database commit there before it is replaced. Returns
// nullopt on success, otherwise a message for the user.
std::optional<std::string> History::open(const std::string& file) {
    flush();
    std::lock_guard<std::mutex> lock(dbMutex_);
    if (openDatabase(file)) {
        persistent_ = true;
        return std::nullopt;
    }
    // A refused file is closed and moved aside under a timestamped name, never over an existing
    // file. Its -wal and -shm files are removed so a new database at that path does not pick them
    // up.
    db_.close();
    const std::string aside = file + ".damaged-" + std::to_string(nowMs());
    const bool setAside = platform::moveFileNoReplace(file, aside);
    for (const char* suffix : {"-wal", "-shm"}) platform::removeFile(file + suffix);
    // A new file is tried only if the damaged one really moved away.
    if (setAside && openDatabase(file)) {
        persistent_ = true;
        return "[羽岚 Quillvarden] 历史记录数据库已损坏，已另存为 " + aside + "，并新建了一个";
    }
    // Last resort: an in-memory database, so writes still have a target for the rest of this run.
    openDatabase(":memory:");
    persistent_ = false;
    return "[羽岚 Quillvarden] 无法打开历史记录数据库 " + file + "：本次运行的历史记录不会保存";
}

// One transaction per batch, so N queued writes cost one commit. Closures run under dbMutex_, so
// readers never see half a batch.
void History::commit(std::vector<Write>& batch) {
    std::lock_guard<std::mutex> lock(dbMutex_);
    db_.exec("BEGIN");
    for (Write& write : batch) write(db_);
    // Pruning happens in the same transaction, after the batch, so each commit leaves each table
    // within the newest maxRows ids.
    prune();
    db_.exec("COMMIT");
}

void History::prune() {
    // Each of the three tables is bounded separately; schedules are never pruned.
    for (const char* table : {"scans", "detections", "events"}) keepNewest(db_, table, limits_.maxRows);
}

void History::flush() { writer_.flush(); }

// The row is inserted with the outcome running; ended_ms and the counts keep their defaults until
// scanEnded.
void History::scanStarted(std::int64_t id, const std::string& kind, const std::vector<std::string>& targets,
                          std::int64_t atMs) {
    enqueue([id, kind, targets, atMs](SqliteDb& db) {
        db.prepare("INSERT INTO scans(id, kind, targets, started_ms, outcome) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, id)
            .bind(2, kind)
            .bind(3, joinTargets(targets))
            .bind(4, atMs)
            .bind(5, kScanRunning)
            .run();
    });
}

// Updates by id alone. If no row with that id exists, nothing changes.
void History::scanEnded(const ScanRecord& scan) {
    enqueue([scan](SqliteDb& db) {
        db.prepare("UPDATE scans SET ended_ms=?2, outcome=?3, files=?4, bytes=?5, unreadable=?6, trusted=?7, "
                   "threats=?8 WHERE id=?1")
            .bind(1, scan.id)
            .bind(2, scan.endedAtMs)
            .bind(3, scan.outcome)
            .bind(4, scan.files)
            .bind(5, scan.bytes)
            .bind(6, scan.unreadable)
            .bind(7, scan.trusted)
            .bind(8, scan.threats)
            .run();
    });
}

// Writes two rows in one closure, so both land in the same transaction: the detection in state
// pending, and an events row of kind detection. Both carry detectedAtMs. source is copied to a
// string because the view may not outlive the call.
void History::detection(const ThreatInfo& record, std::int64_t scanId, std::string_view source) {
    enqueue([record, scanId, source = std::string(source)](SqliteDb& db) {
        db.prepare(
              "INSERT INTO detections(scan_id, source, file_path, file_name, member_path, file_size, sha256, type, "
              "severity, rule_name, description, detected_ms, signature_status, signer_name, ai_summary, ai_story, "
              "ai_suggestions, state, story_by) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
              "?16, ?17, 'pending', ?18)")
            .bind(1, scanId)
            .bind(2, source)
            .bind(3, record.filePath)
            .bind(4, record.fileName)
            .bind(5, record.memberPath)
            .bind(6, static_cast<std::int64_t>(record.fileSize))
            .bind(7, record.sha256)
            .bind(8, static_cast<std::int64_t>(record.type))
            .bind(9, static_cast<std::int64_t>(record.severity))
            .bind(10, record.ruleName)
            .bind(11, record.description)
            .bind(12, record.detectedAtMs)
            .bind(13, record.signatureStatus)
            .bind(14, record.signerName)
            .bind(15, record.aiSummary)
            .bind(16, record.aiStory)
            .bind(17, suggestionsText(record.aiSuggestions))
            .bind(18, record.storyBy)
            .run();
        // The events row carries the rule, description, member path, source and text labels for
        // severity and type as JSON.
        const nlohmann::json detail = {{"memberPath", record.memberPath},   {"ruleName", record.ruleName},
                                       {"severity", severityLabel(record.severity)},
                                       {"severityCn", severityLabelCn(record.severity)},
                                       {"source", source},                   {"typeCn", threatTypeLabelCn(record.type)},
                                       {"description", record.description}};
        db.prepare("INSERT INTO events(at_ms, kind, path, outcome, detail, scan_id) VALUES(?1, 'detection', ?2, "
                   "'found', ?3, ?4)")
            .bind(1, record.detectedAtMs)
            .bind(2, record.filePath)
            .bind(3, dumpCompact(detail))
            .bind(4, scanId)
            .run();
    });
}

void History::fileAction(std::string_view kind, const std::string& path, bool succeeded, const std::string& detail,
                         std::int64_t atMs) {
    // Every action is logged, successful or not. An atMs of 0 means now.
    event(kind, path, succeeded ? "ok" : "failed", detail, atMs != 0 ? atMs : nowMs());
    if (!succeeded) return;
    // Only a successful action moves detections between states. Quarantine and delete move pending
    // rows of the path, and restore moves quarantined rows back to pending. Any other kind leaves
    // to null and returns.
    const char* from = "pending";
    const char* to = nullptr;
    if (kind == "quarantine") to = "quarantined";
    if (kind == "delete") to = "deleted";
    if (kind == "restore") {
        from = "quarantined";
        to = "pending";
    }
    if (to == nullptr) return;
    // from and to point at string literals, which live for the whole program, so capturing the
    // pointers is enough.
    enqueue([path, from, to](SqliteDb& db) {
        // Every matching row of the path moves at once. Example: three pending detections of one
        // file all become quarantined.
        db.prepare("UPDATE detections SET state=?1 WHERE file_path=?2 AND state=?3").bind(1, to).bind(2, path).bind(3, from).run();
    });
}

// The story is matched to its row by path, member, rule and detection time; when none match,
// nothing changes. ?8 is bound by number, so its place in the text does not matter.
void History::updateStory(const ThreatInfo& record) {
    enqueue([record](SqliteDb& db) {
        db.prepare("UPDATE detections SET ai_summary=?1, ai_story=?2, ai_suggestions=?3, story_by=?8 WHERE "
                   "file_path=?4 AND member_path=?5 AND rule_name=?6 AND detected_ms=?7")
            .bind(1, record.aiSummary)
            .bind(2, record.aiStory)
            .bind(3, suggestionsText(record.aiSuggestions))
            .bind(4, record.filePath)
            .bind(5, record.memberPath)
            .bind(6, record.ruleName)
            .bind(7, record.detectedAtMs)
            .bind(8, record.storyBy)
            .run();
    });
}

// Every pending detection becomes dismissed in one queued statement; rows in other states are
// kept.
void History::dismissPending() {
    enqueue([](SqliteDb& db) { db.exec("UPDATE detections SET state='dismissed' WHERE state='pending'"); });
}

// A general events row whose scan_id takes its default 0. The views and references are copied into
// strings because the call's arguments may not outlive it.
void History::event(std::string_view kind, const std::string& path, std::string_view outcome,
                    const std::string& detail, std::int64_t atMs) {
    enqueue([kind = std::string(kind), path, outcome = std::string(outcome), detail, atMs](SqliteDb& db) {
        db.prepare("INSERT INTO events(at_ms, kind, path, outcome, detail) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, atMs)
            .bind(2, kind)
            .bind(3, path)
            .bind(4, outcome)
            .bind(5, detail)
            .run();
    });
}

// Flushes first, so a detection queued just before is seen. The subquery takes MAX(id) per group
// of pending rows. Example: one file, member and rule detected on three days returns only the
// third row.
std::vector<ThreatInfo> History::pendingDetections() {
    flush();
    std::lock_guard<std::mutex> lock(dbMutex_);
    // The newest row of each (file, member, rule): a file scanned every day is one
    // detection waiting, not one a day.
    SqliteStatement query = db_.prepare(
        "SELECT file_path, file_name, member_path, file_size, sha256, type, severity, rule_name, description, "
        "detected_ms, signature_status, signer_name, ai_summary, ai_story, ai_suggestions, story_by FROM detections "
        "WHERE id IN (SELECT MAX(id) FROM detections WHERE state='pending' "
        "GROUP BY file_path, member_path, rule_name) ORDER BY id");
    std::vector<ThreatInfo> records;
    while (query.step()) {
        ThreatInfo record;
        record.filePath = query.text(0);
        record.fileName = query.text(1);
        record.memberPath = query.text(2);
        // A negative stored size becomes 0 before the unsigned cast.
        record.fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(0, query.integer(3)));
        record.sha256 = query.text(4);
        record.type = static_cast<ThreatType>(query.integer(5));
        record.severity = static_cast<Severity>(query.integer(6));
        record.ruleName = query.text(7);
        record.description = query.text(8);
        record.detectedAtMs = query.integer(9);
        record.signatureStatus = query.text(10);
        record.signerName = query.text(11);
        record.aiSummary = query.text(12);
        record.aiStory = query.text(13);
        // A suggestions column that is not a JSON array gives an empty list, and non-string items
        // are skipped.
        if (const auto list = parseJsonBody(query.text(14)); list && list->is_array()) {
            for (const auto& item : *list) {
                if (item.is_string()) record.aiSuggestions.push_back(item.get<std::string>());
            }
        }
        record.storyBy = query.text(15);
        records.push_back(std::move(record));
    }
    return records;
}

// Pages newest first: before 0 starts at the newest id, otherwise only ids below before count.
// Example: before 50 with limit 20 returns ids from 49 downward, at most 20 rows.
std::vector<ScanRecord> History::scans(std::int64_t before, std::size_t limit) {
    flush();
    std::lock_guard<std::mutex> lock(dbMutex_);
    SqliteStatement query = db_.prepare(
        "SELECT id, kind, targets, started_ms, ended_ms, outcome, files, bytes, unreadable, trusted, threats "
        "FROM scans WHERE ?1 = 0 OR id < ?1 ORDER BY id DESC LIMIT ?2");
    query.bind(1, before).bind(2, static_cast<std::int64_t>(limit));
    std::vector<ScanRecord> rows;
    while (query.step()) {
        ScanRecord scan;
        scan.id = query.integer(0);
        scan.kind = query.text(1);
        scan.targets = splitTargets(query.text(2));
        scan.startedAtMs = query.integer(3);
        scan.endedAtMs = query.integer(4);
        scan.outcome = query.text(5);
        scan.files = query.integer(6);
        scan.bytes = query.integer(7);
        scan.unreadable = query.integer(8);
        scan.trusted = query.integer(9);
        scan.threats = query.integer(10);
        rows.push_back(std::move(scan));
    }
    return rows;
}

// Paged like scans(), with an optional kind filter. json_each turns the bound array into rows for
// IN, so any number of kinds needs one statement.
std::vector<HistoryEvent> History::events(std::int64_t before, std::size_t limit,
                                          const std::vector<std::string>& kinds) {
    flush();
    std::lock_guard<std::mutex> lock(dbMutex_);
    // The kinds travel as one JSON array, so any number of them is one statement.
    SqliteStatement query = db_.prepare(
        "SELECT id, at_ms, kind, path, outcome, detail, scan_id FROM events "
        "WHERE (?1 = 0 OR id < ?1) AND (?3 = '[]' OR kind IN (SELECT value FROM json_each(?3))) "
        "ORDER BY id DESC LIMIT ?2");
    // An empty kinds vector dumps as "[]", which the query treats as no filter.
    query.bind(1, before).bind(2, static_cast<std::int64_t>(limit)).bind(3, dumpCompact(kinds));
    std::vector<HistoryEvent> rows;
    while (query.step()) {
        HistoryEvent row;
        row.id = query.integer(0);
        row.atMs = query.integer(1);
        row.kind = query.text(2);
        row.path = query.text(3);
        row.outcome = query.text(4);
        row.detail = query.text(5);
        row.scanId = query.integer(6);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns every schedule in creation order, unpaged.
std::vector<ScanSchedule> History::schedules() {
    flush();
    std::lock_guard<std::mutex> lock(dbMutex_);
    SqliteStatement query = db_.prepare(
        "SELECT id, kind, frequency, weekday, minute_of_day, created_ms, last_run_ms FROM schedules ORDER BY id");
    std::vector<ScanSchedule> rows;
    while (query.step()) {
        ScanSchedule schedule;
        schedule.id = query.integer(0);
        schedule.kind = query.text(1);
        schedule.frequency = query.text(2);
        schedule.weekday = static_cast<int>(query.integer(3));
        schedule.minuteOfDay = static_cast<int>(query.integer(4));
        schedule.createdAtMs = query.integer(5);
        schedule.lastRunMs = query.integer(6);
        rows.push_back(std::move(schedule));
    }
    return rows;
}

// Inserted directly under the lock rather than queued, so the new id can be returned at once, or 0
// on failure. The flush first keeps it after writes already queued.
std::int64_t History::addSchedule(const ScanSchedule& schedule) {
    flush();
    std::lock_guard<std::mutex> lock(dbMutex_);
    const bool added =
        db_.prepare("INSERT INTO schedules(kind, frequency, weekday, minute_of_day, created_ms) VALUES(?1, ?2, ?3, ?4, ?5)")
            .bind(1, schedule.kind)
            .bind(2, schedule.frequency)
            .bind(3, static_cast<std::int64_t>(schedule.weekday))
            .bind(4, static_cast<std::int64_t>(schedule.minuteOfDay))
            .bind(5, schedule.createdAtMs)
            .run();
    // lastInsertId is read while dbMutex_ is still held, so no other insert through this object
    // comes between.
    return added ? db_.lastInsertId() : 0;
}

// Returns true only if a row with that id was deleted; an unknown id gives false.
bool History::removeSchedule(std::int64_t id) {
    flush();
    std::lock_guard<std::mutex> lock(dbMutex_);
    return db_.prepare("DELETE FROM schedules WHERE id=?1").bind(1, id).run() && db_.changes() > 0;
}

// Unlike the other schedule methods, this one does not flush. It updates at once under the lock,
// and an unknown id changes nothing.
void History::scheduleRan(std::int64_t id, std::int64_t atMs) {
    std::lock_guard<std::mutex> lock(dbMutex_);
    db_.prepare("UPDATE schedules SET last_run_ms=?2 WHERE id=?1").bind(1, id).bind(2, atMs).run();
}

}  // namespace quillvarden
