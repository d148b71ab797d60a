// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace sandbox {

// A failed step of the database: the request it happened in is answered
// with a storage error and its transaction is rolled back.
class StoreError : public std::runtime_error
{
public:
    explicit StoreError(const std::string &message, int code = 0)
        : std::runtime_error(message)
        , m_code(code)
    {
    }
    int code() const { return m_code; } // SQLite's primary result code, 0 when none
    bool busy() const;

private:
    int m_code;
};

// One prepared statement, kept for the life of the connection: bind, step,
// read the columns, and it is reset for the next use.
class Statement
{
public:
    Statement() = default;
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;

    Statement &bind(int index, const QString &text);
    Statement &bind(int index, qint64 number);
    // True while there is a row to read; throws StoreError on failure.
    bool step();
    // Runs it to its end.
    void run();
    void reset();

    QString text(int column) const;
    qint64 number(int column) const;

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

// A connection; throws StoreError when a statement cannot run.
class SqliteDb
{
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Opens (and creates) the file; false with the reason on failure.
    bool open(const QString &path, QString *error);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    void exec(const char *sql);
    Statement prepare(const char *sql) { return Statement(m_db, sql); }
    // Rows the last INSERT, UPDATE or DELETE changed.
    qint64 changes() const;
    QString errorMessage() const;

private:
    sqlite3 *m_db = nullptr;
};

} // namespace sandbox
