// A thin owner of one SQLite connection and its statements: errors come back as
// results, never as exceptions, and every statement is finalised by its owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quillvarden {

class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool valid() const { return stmt_ != nullptr; }
    // Parameters count from 1, as SQLite's do.
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bindNull(int index);
    // True while a row is there to read; false at the end or on an error (ok() tells).
    bool step();
    bool ok() const { return ok_; }
    // Runs a statement that returns no rows; true when it succeeded.
    bool run();
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = true;
};

class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Opens (creating) the file; ":memory:" for a database that is not kept.
    bool open(const std::string& file);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // Runs statements that return nothing; false (and lastError) when one failed.
    bool exec(std::string_view sql);
    SqliteStatement prepare(std::string_view sql) { return SqliteStatement(db_, sql); }
    // The first column of the first row, when there is one.
    std::optional<std::int64_t> queryInteger(std::string_view sql);
    std::string lastError() const;
    std::int64_t lastInsertId() const;
    // Rows the last statement changed.
    int changes() const;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace quillvarden
