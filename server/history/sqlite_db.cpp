/*
 * Wraps one SQLite connection and its prepared statements so that every failure becomes a return
 * value. A statement carries an ok flag that any failed bind or step clears and only reset sets
 * again, so a chain of binds followed by step or run reports the first failure once. run executes
 * a statement and resets it, so one prepared statement can be bound and run again and again. The
 * connection is opened in serialised mode and waits out a busy database.
 */
#include "server/history/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

namespace quillvarden {

// A statement whose prepare failed is left null with ok_ false, so valid() is false and every
// later bind or step does nothing. Finalising a null statement is a no-op in SQLite.
SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) {
    if (db == nullptr ||
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        ok_ = false;
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

// The moved-from statement is left null, so its destructor finalises nothing.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), ok_(other.ok_) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // The statement already held is finalised before the other one's is taken, so it is not
        // leaked.
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        ok_ = other.ok_;
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) ok_ = false;
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's string may go.
    if (stmt_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
                     SQLITE_OK) {
        ok_ = false;
    }
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (stmt_ && sqlite3_bind_null(stmt_, index) != SQLITE_OK) ok_ = false;
    return *this;
}

bool SqliteStatement::step() {
    // Once a bind has failed, step never executes the statement.
    if (!stmt_ || !ok_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // SQLITE_DONE is a normal end and leaves ok_ alone; any other code marks the statement failed.
    if (rc != SQLITE_DONE) ok_ = false;
    return false;
}

bool SqliteStatement::run() {
    // A returned row is ignored. ok_ must be read before reset, because reset sets it back to
    // true.
    step();
    const bool succeeded = ok_;
    reset();
    return succeeded;
}

void SqliteStatement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    // Bindings are cleared so the next use cannot inherit values from this one.
    sqlite3_clear_bindings(stmt_);
    ok_ = true;
}

std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string SqliteStatement::text(int column) const {
    const unsigned char* bytes = sqlite3_column_text(stmt_, column);
    // A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, called
    // after the text as SQLite requires.
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

SqliteDb::~SqliteDb() { close(); }

bool SqliteDb::open(const std::string& file) {
    close();
    // FULLMUTEX puts the connection in serialised mode.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, and close releases it.
        close();
        return false;
    }
    // A writer that holds the database a moment (a checkpoint) is waited for, not failed.
    sqlite3_busy_timeout(db_, 2000);
    return true;
}

void SqliteDb::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteDb::exec(std::string_view sql) {
    if (!db_) return false;
    const std::string text(sql);
    // sqlite3_exec needs a NUL-terminated string, hence the copy; it runs each statement in the
    // text in turn and stops at the first error.
    return sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<std::int64_t> SqliteDb::queryInteger(std::string_view sql) {
    SqliteStatement statement = prepare(sql);
    // Both no row and an error give nullopt.
    if (!statement.step()) return std::nullopt;
    return statement.integer(0);
}

std::string SqliteDb::lastError() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

int SqliteDb::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

std::int64_t SqliteDb::lastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

}  // namespace quillvarden
