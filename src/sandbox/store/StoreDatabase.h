// SPDX-License-Identifier: MIT
#pragma once

#include "sandbox/store/SqliteDb.h"

#include <QString>

#include <memory>

namespace sandbox {

// The sandbox's SQLite file: its schema and settings, its transactions and
// the savepoint of one request, the meta table of single values. Every
// change calls begin() first; a transaction stays open until commit().
class StoreDatabase
{
public:
    StoreDatabase();
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase &) = delete;
    StoreDatabase &operator=(const StoreDatabase &) = delete;

    // Creates the file (owner only) when missing and opens it; no schema yet.
    bool open(const QString &path, QString *error);
    // Checks the file, lays out the schema and prepares the transactions'
    // statements. Throws StoreError.
    void setUp();
    void close();

    SqliteDb &db() { return m_db; }

    bool inTransaction() const { return m_inTransaction; }
    void begin();
    // False when no transaction was open. Throws StoreError.
    bool commit();
    // False when no transaction was open; a failed rollback is taken as done.
    bool rollback();

    void beginRequest();
    // Whether the request changed anything: its savepoint is released, after
    // undoing it when !keep. Throws StoreError.
    bool endRequest(bool keep);

    // Hands the pages of deleted rows back to the system.
    void vacuum();

    void setMeta(const QString &name, const QString &value);
    QString meta(const QString &name);

private:
    struct Statements;

    SqliteDb m_db;
    std::unique_ptr<Statements> m_sql;
    bool m_inTransaction = false;
    bool m_inRequest = false;
    bool m_savepoint = false;
};

} // namespace sandbox
