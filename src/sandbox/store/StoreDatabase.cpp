// SPDX-License-Identifier: MIT
#include "sandbox/store/StoreDatabase.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// The write-ahead log keeps the size it reaches between two checkpoints
// (1,000 pages, about 4 MiB) and is written over in place: cut back and grown
// again, each sync of a commit that grows it also commits the file system's
// own journal. Up to 64 MiB of pages stay in memory, so that tokens inserted
// at random places of their tables do not each read their page back.
constexpr const char *kPragmas = "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                                 "PRAGMA journal_size_limit = 8388608; PRAGMA cache_size = -65536;";

// auto_vacuum takes effect only before the first table: swept rows give
// their pages back to the system instead of leaving the file at its peak.
constexpr const char *kSchema = R"(
PRAGMA auto_vacuum = INCREMENTAL;
CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS request_tokens(token TEXT PRIMARY KEY, secret TEXT NOT NULL,
    consumer_key TEXT NOT NULL, callback TEXT NOT NULL, verifier TEXT NOT NULL,
    issued INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS request_tokens_issued ON request_tokens(issued);
CREATE TABLE IF NOT EXISTS access_tokens(token TEXT PRIMARY KEY, secret TEXT NOT NULL,
    consumer_key TEXT NOT NULL, issued INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS oauth2_tokens(seq INTEGER PRIMARY KEY, token TEXT NOT NULL UNIQUE,
    refresh_token TEXT NOT NULL, consumer_key TEXT NOT NULL, access_token TEXT NOT NULL,
    issued INTEGER NOT NULL, lifetime INTEGER NOT NULL, ends INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS oauth2_tokens_ends ON oauth2_tokens(ends);
CREATE TABLE IF NOT EXISTS posts(id INTEGER PRIMARY KEY, text TEXT NOT NULL, time INTEGER NOT NULL,
    source TEXT NOT NULL, client_ip TEXT NOT NULL, picture TEXT NOT NULL, picture_type TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS posts_time ON posts(time, id);
CREATE INDEX IF NOT EXISTS posts_pictures ON posts(time, id) WHERE picture <> '';
)";

} // namespace

struct StoreDatabase::Statements
{
    explicit Statements(SqliteDb &db)
        : begin(db.prepare("BEGIN IMMEDIATE"))
        , commit(db.prepare("COMMIT"))
        , rollback(db.prepare("ROLLBACK"))
        , savepoint(db.prepare("SAVEPOINT request"))
        , release(db.prepare("RELEASE request"))
        , rollbackTo(db.prepare("ROLLBACK TO request"))
        , setMeta(db.prepare("INSERT OR REPLACE INTO meta(name, value) VALUES (?1, ?2)"))
        , meta(db.prepare("SELECT value FROM meta WHERE name = ?1"))
        , vacuum(db.prepare("PRAGMA incremental_vacuum"))
    {
    }

    Statement begin, commit, rollback, savepoint, release, rollbackTo, setMeta, meta, vacuum;
};

StoreDatabase::StoreDatabase() = default;
StoreDatabase::~StoreDatabase() = default;

bool StoreDatabase::open(const QString &path, QString *error)
{
    // Tokens and the application secret are in it: owner only before the first
    // byte, and its log files take the same mode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::close(fd) != 0) {
        *error = u"cannot create %1"_s.arg(path);
        return false;
    }
    QString why;
    if (!m_db.open(path, &why)) {
        *error = u"cannot open %1: %2"_s.arg(path, why);
        return false;
    }
    return true;
}

void StoreDatabase::setUp()
{
    // The sandbox is the file's only user: no lock to take and give back
    // for every statement, no shared-memory index beside it, and a second
    // sandbox on the same folder is refused instead of writing over it.
    m_db.exec("PRAGMA busy_timeout = 2000; PRAGMA locking_mode = EXCLUSIVE");
    Statement check = m_db.prepare("PRAGMA quick_check(1)");
    if (!check.step() || check.text(0) != u"ok"_s)
        throw StoreError(check.text(0).toStdString());
    check.reset();
    m_db.exec(kSchema);
    m_db.exec(kPragmas);
    m_sql = std::make_unique<Statements>(m_db);
}

void StoreDatabase::close()
{
    m_sql.reset();
    m_db.close();
}

void StoreDatabase::begin()
{
    if (!m_inTransaction) {
        m_sql->begin.run();
        m_inTransaction = true;
    }
    if (m_inRequest && !m_savepoint) {
        m_sql->savepoint.run();
        m_savepoint = true;
    }
}

bool StoreDatabase::commit()
{
    if (!m_inTransaction)
        return false;
    m_sql->commit.run();
    m_inTransaction = false;
    return true;
}

bool StoreDatabase::rollback()
{
    m_savepoint = false;
    if (!m_inTransaction)
        return false;
    m_inTransaction = false;
    try {
        m_sql->rollback.run();
    } catch (const StoreError &) {
        // A failed commit may have ended the transaction already.
    }
    return true;
}

void StoreDatabase::beginRequest()
{
    m_inRequest = true;
    m_savepoint = false;
}

bool StoreDatabase::endRequest(bool keep)
{
    m_inRequest = false;
    if (!m_savepoint)
        return false;
    m_savepoint = false;
    if (!keep)
        m_sql->rollbackTo.run();
    m_sql->release.run();
    return true;
}

void StoreDatabase::vacuum()
{
    m_sql->vacuum.run();
}

void StoreDatabase::setMeta(const QString &name, const QString &value)
{
    begin();
    m_sql->setMeta.bind(1, name).bind(2, value).run();
}

QString StoreDatabase::meta(const QString &name)
{
    Statement &s = m_sql->meta;
    s.bind(1, name);
    QString value;
    if (s.step()) {
        value = s.text(0);
        s.reset();
    }
    return value;
}

} // namespace sandbox
