// SPDX-License-Identifier: MIT
#include "SandboxStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// Mode for the files written here; folders get the execute bit added, without which their owner
// could not enter them.
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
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

// The access tokens of as many applications under test at once as anyone runs.
constexpr qsizetype kRememberedAccessTokens = 1024;

// The order is a contract with readPost, which reads these columns by position 0 to 6. A column
// added or moved here has to be changed there too.
constexpr const char *kPostColumns = "id, text, time, source, client_ip, picture, picture_type";

// The JSON file that importStateFile takes in once and then renames.
QString stateFile(const QString &dir)
{
    return dir + u"/state.json"_s;
}

// Writes through a temporary file that replaces the target only on commit, so a reader sees the
// old content or the new, not a part. A false return can also come from the sync of the folder,
// after the rename: the file may then already stand under its name.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    // Owner only, from the start.
    file.setPermissions(kOwnerOnly);
    // A short write skips the commit, and the QSaveFile then discards its temporary file and
    // leaves the target untouched.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    // The file is synced, its name in the folder not yet: without this a power
    // cut could leave a post whose row was committed pointing at no picture.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // fsync needs a descriptor, and a folder can only be opened for reading.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error
            = u"cannot sync the folder of %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// A value of a state file as it stands there.
QString shown(const QJsonValue &value)
{
    // A JSON document holds an array or an object at its top, not a bare value. The value is
    // therefore wrapped in an array and the brackets are cut off again: 12 is written as [12], and
    // mid and chopped leave 12.
    return QString::fromUtf8(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// Puts the common column list in front of a clause, so that rows of each post query can go through
// readPost. The clause becomes part of the SQL: pass fixed text and bind the values.
QString postSelect(const char *rest)
{
    return u"SELECT "_s + QLatin1StringView(kPostColumns) + u" FROM posts "_s + QLatin1StringView(rest);
}

} // namespace

// The prepared statements, made once after the schema exists, since preparing one needs its
// tables. They belong to the connection and have to be destroyed before it is closed.
struct SandboxStore::Statements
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
        , addRequestToken(db.prepare("INSERT OR REPLACE INTO request_tokens(token, secret, consumer_key, "
                                     "callback, verifier, issued) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"))
        , requestToken(db.prepare("SELECT token, secret, consumer_key, callback, verifier, issued "
                                  "FROM request_tokens WHERE token = ?1"))
        , setVerifier(db.prepare("UPDATE request_tokens SET verifier = ?2 WHERE token = ?1"))
        , removeRequestToken(db.prepare("DELETE FROM request_tokens WHERE token = ?1"))
        , sweepRequestTokens(db.prepare("DELETE FROM request_tokens WHERE issued < ?2 "
                                        "OR (issued < ?1 AND verifier = '')"))
        , addAccessToken(db.prepare("INSERT OR REPLACE INTO access_tokens(token, secret, consumer_key, "
                                    "issued) VALUES (?1, ?2, ?3, ?4)"))
        , accessToken(db.prepare("SELECT token, secret, consumer_key, issued FROM access_tokens "
                                 "WHERE token = ?1"))
        , anyAccessToken(db.prepare("SELECT 1 FROM access_tokens LIMIT 1"))
        , addOAuth2Token(db.prepare("INSERT OR REPLACE INTO oauth2_tokens(token, refresh_token, "
                                    "consumer_key, access_token, issued, lifetime, ends) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?5 + ?6)"))
        , oauth2Token(db.prepare("SELECT token, refresh_token, consumer_key, access_token, issued, "
                                 "lifetime FROM oauth2_tokens WHERE token = ?1"))
        , latestOAuth2Token(db.prepare("SELECT token, refresh_token, consumer_key, access_token, issued, "
                                       "lifetime FROM oauth2_tokens ORDER BY seq DESC LIMIT 1"))
        , sweepOAuth2Tokens(db.prepare("DELETE FROM oauth2_tokens WHERE ends < ?1"))
        , vacuum(db.prepare("PRAGMA incremental_vacuum"))
        , addPost(db.prepare("INSERT OR IGNORE INTO posts(id, text, time, source, client_ip, picture, "
                             "picture_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"))
        , removePost(db.prepare("DELETE FROM posts WHERE id = ?1"))
        , post(db.prepare(postSelect("WHERE id = ?1").toUtf8().constData()))
        , countPosts(db.prepare("SELECT count(*), coalesce(max(id), 0) FROM posts"))
        , pictures(db.prepare("SELECT picture FROM posts WHERE picture <> ''"))
        , newest(db.prepare(postSelect("ORDER BY time DESC, id DESC LIMIT ?1").toUtf8().constData()))
        , older(db.prepare(
              postSelect("WHERE time < ?2 ORDER BY time DESC, id DESC LIMIT ?1").toUtf8().constData()))
        , newer(db.prepare(
              postSelect("WHERE time > ?2 ORDER BY time ASC, id ASC LIMIT ?1").toUtf8().constData()))
        , newestPictures(db.prepare(
              postSelect("WHERE picture <> '' ORDER BY time DESC, id DESC LIMIT ?1").toUtf8().constData()))
        , olderPictures(db.prepare(postSelect("WHERE picture <> '' AND time < ?2 ORDER BY time DESC, id "
                                              "DESC LIMIT ?1")
                                       .toUtf8()
                                       .constData()))
        , newerPictures(
              db.prepare(postSelect("WHERE picture <> '' AND time > ?2 ORDER BY time ASC, id ASC LIMIT ?1")
                             .toUtf8()
                             .constData()))
        , before(db.prepare(postSelect("WHERE id < ?2 ORDER BY id DESC LIMIT ?1").toUtf8().constData()))
    {
    }

    // begin, commit and rollback act on the whole transaction; savepoint, release and rollbackTo
    // act on the part of one request inside it.
    Statement begin, commit, rollback, savepoint, release, rollbackTo, setMeta, meta;
    Statement addRequestToken, requestToken, setVerifier, removeRequestToken, sweepRequestTokens;
    Statement addAccessToken, accessToken, anyAccessToken;
    // The insert computes the column ends as issued plus lifetime, and the sweep compares only
    // that column, which has an index. Replacing a token gives its row a new seq, so it becomes
    // the latest again.
    Statement addOAuth2Token, oauth2Token, latestOAuth2Token, sweepOAuth2Tokens, vacuum;
    Statement addPost, removePost, post, countPosts, pictures;
    // In these ?1 is the number of rows and ?2, where there is one, the time or id to start from.
    // The two newer statements read upwards in time, so that the limit keeps the rows nearest to
    // the start; posts() turns them round.
    Statement newest, older, newer, newestPictures, olderPictures, newerPictures, before;
};

// Defined here and not in the class, because destroying the pointer to Statements needs the
// complete type, which only this file has.
SandboxStore::SandboxStore() = default;
SandboxStore::~SandboxStore() = default;

QString SandboxStore::databasePath() const
{
    return m_dir + u"/state.db"_s;
}

// The order of the steps matters. The import writes to both the database and the nonce log, so
// both are opened first, and orphan pictures are removed last: before the import, the pictures of
// posts still in the state file would belong to no row and be deleted. A false return has set the
// error text.
bool SandboxStore::open(const QString &dir, QString *error, const std::function<void(const QString &)> &say)
{
    // Made absolute once, so that a later change of the working directory does not move the store.
    m_dir = QDir(dir).absolutePath();
    // Has to be asked before mkpath, which makes the folder.
    const bool created = !QFileInfo::exists(m_dir);
    if (!QDir().mkpath(m_dir + u"/pics"_s)) {
        *error = u"cannot create the data folder %1"_s.arg(m_dir);
        return false;
    }
    // A folder the user named and already had keeps its permissions.
    if (created) {
        QFile::setPermissions(m_dir, kOwnerOnly | QFileDevice::ExeOwner);
        QFile::setPermissions(m_dir + u"/pics"_s, kOwnerOnly | QFileDevice::ExeOwner);
    }
    if (!openDatabase(error))
        return false;
    if (!m_nonces.open(m_dir + u"/nonces.log"_s, error))
        return false;
    if (!importStateFile(error, say))
        return false;
    // The other steps turn their database errors into text themselves; this one lets StoreError
    // through.
    try {
        removeOrphanPictures();
    } catch (const StoreError &e) {
        *error = u"cannot read %1: %2"_s.arg(databasePath(), QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

// Deletes pictures that no post names. They arise when a picture was saved but its post was never
// committed, or when the file of a removed post could not be deleted at the time.
void SandboxStore::removeOrphanPictures()
{
    QSet<QString> named;
    Statement &s = m_sql->pictures;
    while (s.step())
        named.insert(s.text(0));
    const QDir pics(m_dir + u"/pics"_s);
    for (const QString &name : pics.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // Files whose names do not have the form of a picture name stay, so something else put in
        // the folder is not deleted.
        if (isPictureName(name) && !named.contains(name))
            QFile::remove(pics.filePath(name));
    }
}

// Opens the file, checks it, brings the schema up and loads the values kept in memory: the
// application, the number of posts and the next id. On a database error the statements are dropped
// and the connection closed again.
bool SandboxStore::openDatabase(QString *error)
{
    const QString path = databasePath();
    // Tokens and the application secret are in it: owner only before the first
    // byte, and its log files take the same mode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Closed before SQLite opens the file: closing any descriptor of a file drops the locks the
    // process holds on it through others.
    if (fd < 0 || ::close(fd) != 0) {
        *error = u"cannot create %1"_s.arg(path);
        return false;
    }
    QString why;
    if (!m_db.open(path, &why)) {
        *error = u"cannot open %1: %2"_s.arg(path, why);
        return false;
    }
    try {
        // The sandbox is the file's only user: no lock to take and give back
        // for every statement, no shared-memory index beside it, and a second
        // sandbox on the same folder is refused instead of writing over it.
        m_db.exec("PRAGMA busy_timeout = 2000; PRAGMA locking_mode = EXCLUSIVE");
        // Gives the single row "ok", or else the first problem found, whose text goes into the
        // error message.
        Statement check = m_db.prepare("PRAGMA quick_check(1)");
        if (!check.step() || check.text(0) != u"ok"_s)
            throw StoreError(check.text(0).toStdString());
        // The statement still stands on its row, and the change to write-ahead logging below is
        // refused while a read is open.
        check.reset();
        m_db.exec(kSchema);
        m_db.exec(kPragmas);
        m_sql = std::make_unique<Statements>(m_db);
        // An empty key stands for no stored application. meta() runs a prepared statement, so it
        // cannot be called before m_sql is set.
        const QString key = meta(u"app_key"_s);
        if (!key.isEmpty())
            m_app = App { key, meta(u"app_secret"_s), meta(u"app_name"_s) };
        // An aggregate without grouping gives one row even for an empty table: count 0 and,
        // through coalesce, highest id 0.
        m_sql->countPosts.step();
        m_postCount = m_sql->countPosts.number(0);
        const qint64 highest = m_sql->countPosts.number(1);
        m_sql->countPosts.reset();
        // The next id is at least 1, at least the stored one and beyond each post: with 8 stored
        // and a highest post of 11 it becomes 12. A missing next_id reads as 0. The inner min
        // keeps the addition from overflowing and the result from passing kIdLimit.
        m_nextId
            = std::max({ qint64(1), meta(u"next_id"_s).toLongLong(), std::min(highest, kIdLimit - 1) + 1 });
    } catch (const StoreError &e) {
        // Statements first, connection second: a connection with live statements cannot be closed
        // cleanly.
        m_sql.reset();
        m_db.close();
        if (e.busy()) {
            *error = u"%1 is in use by another kivo-sandbox; stop it first, or give this one another --data "
                     u"folder"_s.arg(path);
            return false;
        }
        // Starting afresh would throw the user's posts and tokens away unasked.
        *error = u"%1 is not a sandbox database or is damaged (%2); it is left as it is: move it away to "
                 u"start afresh"_s.arg(path, QString::fromUtf8(e.what()).simplified());
        m_sql.reset();
        m_db.close();
        return false;
    }
    return true;
}

// All of it in one transaction, then the file is renamed: a kill before the
// rename imports it again, over rows that are skipped when already there.
bool SandboxStore::importStateFile(QString *error, const std::function<void(const QString &)> &say)
{
    QFile file(stateFile(m_dir));
    // No state file is the usual case and counts as success.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(file.fileName(), file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    // Also catches text that does not parse, as that gives a null document, and valid JSON whose
    // top is an array.
    if (!doc.isObject()) {
        *error = u"%1 is not a state file (%2); move it away to start afresh"_s.arg(
            file.fileName(), parseError.errorString());
        return false;
    }
    if (say)
        say(u"importing %1 into %2"_s.arg(file.fileName(), databasePath()));
    try {
        // A refusal comes back as text, a database error as an exception. Both leave the
        // transaction open, so both paths roll it back here, which also reads the counters back.
        if (const QString refused = importState(doc.object()); !refused.isEmpty()) {
            rollback();
            *error = u"%1 is not imported: %2; nothing of it was taken in"_s.arg(file.fileName(), refused);
            return false;
        }
        if (!commit(error))
            return false;
    } catch (const StoreError &e) {
        rollback();
        *error = u"cannot import %1: %2"_s.arg(file.fileName(), QString::fromUtf8(e.what()));
        return false;
    }
    QString renamed = file.fileName() + u".imported"_s;
    // QFile::rename does not replace an existing file, so a free name is sought:
    // state.json.imported, then state.json.imported.2, then .3 and so on.
    for (int n = 2; QFileInfo::exists(renamed); ++n)
        renamed = file.fileName() + u".imported."_s + QString::number(n);
    if (!QFile::rename(file.fileName(), renamed)) {
        *error = u"imported %1 but cannot rename it to %2"_s.arg(file.fileName(), renamed);
        return false;
    }
    return true;
}

// Takes the parsed file into the open transaction and returns an empty string, or the reason for
// refusing it. It neither commits nor rolls back: that is up to the caller. Missing or wrongly
// typed fields read as empty texts, zeros or empty arrays.
QString SandboxStore::importState(const QJsonObject &root)
{
    const QJsonObject app = root.value(u"app"_s).toObject();
    // An application already in the database wins over the one in the file.
    if (!app.value(u"key"_s).toString().isEmpty() && !m_app)
        setApp(App { app.value(u"key"_s).toString(), app.value(u"secret"_s).toString(),
            app.value(u"name"_s).toString() });
    begin();
    for (const QJsonValue &v : root.value(u"requestTokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        // The insert would replace an existing row, so the lookup keeps a repeated import from
        // overwriting a token that has changed since, for example by getting its verifier.
        if (!requestToken(o.value(u"token"_s).toString()))
            addRequestToken({ o.value(u"token"_s).toString(), o.value(u"secret"_s).toString(),
                o.value(u"consumerKey"_s).toString(), o.value(u"callback"_s).toString(),
                o.value(u"verifier"_s).toString(), o.value(u"issued"_s).toInteger() });
    }
    for (const QJsonValue &v : root.value(u"accessTokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        if (!accessToken(o.value(u"token"_s).toString()))
            addAccessToken({ o.value(u"token"_s).toString(), o.value(u"secret"_s).toString(),
                o.value(u"consumerKey"_s).toString(), o.value(u"issued"_s).toInteger() });
    }
    // Inserted in the order of the array, so the last new one becomes the latest token. One
    // already there is skipped, as replacing it would give it a new place in that order.
    for (const QJsonValue &v : root.value(u"oauth2Tokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        if (!oauth2Token(o.value(u"token"_s).toString()))
            addOAuth2Token({ o.value(u"token"_s).toString(), o.value(u"refreshToken"_s).toString(),
                o.value(u"consumerKey"_s).toString(), o.value(u"accessToken"_s).toString(),
                o.value(u"issued"_s).toInteger(), o.value(u"lifetime"_s).toInteger() });
    }
    // Nonces are not kept in a table: they go to the log that open() has opened before.
    for (const QJsonValue &v : root.value(u"nonces"_s).toArray()) {
        const QJsonObject o = v.toObject();
        m_nonces.restore(o.value(u"consumerKey"_s).toString(), o.value(u"nonce"_s).toString(),
            o.value(u"timestamp"_s).toInteger());
    }
    // Ids as the sandbox hands them out: from 1, below kIdLimit, and the next
    // one beyond every post's.
    qint64 fileNextId = 0;
    // Stays 0 when the file has no nextId, which turns off the comparison with the post ids below.
    if (root.contains(u"nextId"_s)) {
        const QJsonValue v = root.value(u"nextId"_s);
        // A fraction such as 7.5 is not a whole number and gives 0, which the range check then
        // refuses.
        fileNextId = v.isDouble() ? v.toInteger(0) : 0;
        if (fileNextId < 1 || fileNextId >= kIdLimit)
            return u"nextId %1 is not a number from 1 to %2"_s.arg(shown(v)).arg(kIdLimit - 1);
    }
    // Counted in a local variable, so a refusal further down leaves m_nextId as it was.
    qint64 nextId = std::max(m_nextId, fileNextId);
    const QJsonArray posts = root.value(u"posts"_s).toArray();
    for (qsizetype i = 0; i < posts.size(); ++i) {
        const QJsonObject o = posts.at(i).toObject();
        const QJsonValue idValue = o.value(u"id"_s);
        // The id may be a JSON number or a string; both are brought to text so that one pattern
        // can judge them.
        const QString idText = idValue.isDouble() ? shown(idValue) : idValue.toString();
        const QString entry = u"post %1 of posts (id \"%2\")"_s.arg(i + 1).arg(idText);
        static const QRegularExpression integer(QRegularExpression::anchoredPattern(u"[+-]?[0-9]+"_s));
        qint64 id = 0;
        // The pattern decides before the conversion does. A number too large for qint64 still
        // matches and is refused as out of range, instead of being treated as text that is no
        // number and given a new id.
        if (integer.match(idText).hasMatch()) {
            bool fits = false;
            id = idText.toLongLong(&fits);
            if (!fits || id < 1 || id >= kIdLimit)
                return u"%1: a post id runs from 1 to %2"_s.arg(entry).arg(kIdLimit - 1);
            if (fileNextId > 0 && id >= fileNextId)
                return u"%1: nextId %2 is not beyond it"_s.arg(entry).arg(fileNextId);
        } else {
            // Every sandbox numbered its posts; one that is not a number gets the next.
            if (nextId >= kIdLimit)
                return u"%1: no post id is left for it"_s.arg(entry);
            id = nextId;
        }
        // Keeps the next id beyond each post seen so far: at 5, a post 9 moves it to 10. The
        // addition cannot overflow, as id is below kIdLimit.
        nextId = std::max(nextId, id + 1);
        // The id is written anew from the number, so "+7" and "007" both become "7", the only form
        // that post() finds.
        Post post { QString::number(id), o.value(u"text"_s).toString(), o.value(u"time"_s).toInteger(),
            o.value(u"from"_s).toString(), o.value(u"clientIp"_s).toString(),
            o.value(u"picture"_s).toString(), o.value(u"pictureType"_s).toString() };
        // Removing the post removes this file: it has to be one the sandbox
        // made for this post, inside its picture folder.
        if (!post.picture.isEmpty()
            && (!isPictureName(post.picture) || post.picture.section(u'.', 0, 0) != post.id))
            return u"%1: the picture \"%2\" is not a name the sandbox gives the picture of post %3 "
                   u"(%3.png, %3.jpg, ...)"_s.arg(entry, post.picture, post.id);
        // A post already there keeps its row. The local variable hides the method of the same
        // name, hence the this.
        if (!this->post(post.id))
            addPost(post);
    }
    m_nextId = nextId;
    setMeta(u"next_id"_s, QString::number(m_nextId));
    return {};
}

// Called ahead of each write, and does its work only on the first. The transaction is shared by
// the requests until commit(); inside a request a savepoint is added, so that this request can be
// undone alone. A request that only reads opens neither.
void SandboxStore::begin()
{
    if (!m_inTransaction) {
        m_sql->begin.run();
        // Set only after the statement has run: if that throws, the store does not take a
        // transaction to be open.
        m_inTransaction = true;
    }
    if (m_inRequest && !m_savepoint) {
        m_sql->savepoint.run();
        m_savepoint = true;
    }
}

// Marks the start of a request and notes the values in memory that a savepoint cannot restore.
void SandboxStore::beginRequest()
{
    m_inRequest = true;
    m_savepoint = false;
    // Noted here and not when the savepoint is taken, because nextPostId raises m_nextId before
    // its write reaches begin(). For the pictures the length is enough, since a request only
    // appends to that list.
    m_requestStart = { m_nextId, m_postCount, m_app, m_picturesToRemove.size() };
}

// Keeps or undoes what the request wrote. Keeping it only merges it into the transaction; it is
// durable after commit(). If the second of three requests is undone, the first and the third can
// still be committed together.
void SandboxStore::endRequest(bool keep)
{
    m_inRequest = false;
    // No savepoint means that the request wrote nothing through begin(), so there is nothing to
    // undo or release.
    if (!m_savepoint)
        return;
    m_savepoint = false;
    try {
        if (!keep) {
            // The remembered tokens may include one that this request inserted and read back,
            // whose row is about to vanish.
            m_accessTokens.clear();
            m_sql->rollbackTo.run();
            m_nextId = m_requestStart.nextId;
            m_postCount = m_requestStart.postCount;
            m_app = m_requestStart.app;
            // Cuts off the names this request added: with 2 waiting at its start and 3 now, the
            // third is dropped, as the post it belongs to comes back.
            m_picturesToRemove.resize(m_requestStart.picturesToRemove);
        }
        // Needed after an undo as well, since ROLLBACK TO undoes the changes but leaves the
        // savepoint in place.
        m_sql->release.run();
    } catch (const StoreError &) {
        // Nothing of the transaction can be trusted now.
        rollback();
    }
}

// Makes the requests gathered so far durable in one go. With no transaction open it succeeds
// without touching the disk. On failure all of them are rolled back, not only the last, and the
// error text is set.
bool SandboxStore::commit(QString *error)
{
    if (!m_inTransaction)
        return true;
    try {
        m_sql->commit.run();
        m_inTransaction = false;
        // Only now are the files of removed posts deleted. Done earlier, a failed commit would
        // bring back rows whose pictures are gone.
        removePendingPictures();
        return true;
    } catch (const StoreError &e) {
        *error = u"cannot write %1: %2"_s.arg(databasePath(), QString::fromUtf8(e.what()));
        rollback();
        return false;
    }
}

// A file that cannot be removed now is an orphan the next start removes.
void SandboxStore::removePendingPictures()
{
    for (const QString &name : std::as_const(m_picturesToRemove))
        QFile::remove(m_dir + u"/pics/"_s + name);
    m_picturesToRemove.clear();
}

// Drops the whole transaction and brings the values in memory back in line with the database. The
// waiting picture names are forgotten, because their posts exist again.
void SandboxStore::rollback()
{
    m_accessTokens.clear();
    m_picturesToRemove.clear();
    m_savepoint = false;
    if (!m_inTransaction)
        return;
    // Cleared before the statement runs, so that a ROLLBACK that fails does not leave the store
    // believing a transaction is still open.
    m_inTransaction = false;
    try {
        m_sql->rollback.run();
    } catch (const StoreError &) {
        // A failed commit may have ended the transaction already.
    }
    // What the undone changes did to these is read back.
    m_sql->countPosts.step();
    m_postCount = m_sql->countPosts.number(0);
    m_sql->countPosts.reset();
    m_nextId = std::max(qint64(1), meta(u"next_id"_s).toLongLong());
    const QString key = meta(u"app_key"_s);
    m_app = key.isEmpty() ? std::nullopt
                          : std::optional<App>(App { key, meta(u"app_secret"_s), meta(u"app_name"_s) });
}

// Goes through begin(), so the value belongs to the current transaction and is undone with it.
void SandboxStore::setMeta(const QString &name, const QString &value)
{
    begin();
    m_sql->setMeta.bind(1, name).bind(2, value).run();
}

// Gives an empty string for a name that is not stored, which callers cannot tell from a stored
// empty value.
QString SandboxStore::meta(const QString &name)
{
    Statement &s = m_sql->meta;
    s.bind(1, name);
    QString value;
    if (s.step()) {
        // Read out before the reset, which ends the row; without the reset the statement would
        // stay on its row and keep the read open. The other lookups of a single row follow the
        // same order.
        value = s.text(0);
        s.reset();
    }
    return value;
}

void SandboxStore::setApp(const App &app)
{
    // An unchanged application causes no write and so opens no transaction.
    if (m_app && m_app->key == app.key && m_app->secret == app.secret && m_app->name == app.name)
        return;
    setMeta(u"app_key"_s, app.key);
    setMeta(u"app_secret"_s, app.secret);
    setMeta(u"app_name"_s, app.name);
    // Set after the three writes, so that an exception from one of them leaves the old value in
    // memory.
    m_app = app;
}

// A token that already exists has its whole row replaced, its verifier included.
void SandboxStore::addRequestToken(const RequestToken &t)
{
    begin();
    m_sql->addRequestToken.bind(1, t.token)
        .bind(2, t.secret)
        .bind(3, t.consumerKey)
        .bind(4, t.callback)
        .bind(5, t.verifier)
        .bind(6, t.issued)
        .run();
}

std::optional<RequestToken> SandboxStore::requestToken(const QString &token)
{
    Statement &s = m_sql->requestToken;
    s.bind(1, token);
    if (!s.step())
        return std::nullopt;
    // Filled by position: the columns of the SELECT and the fields of RequestToken have to keep
    // the same order.
    RequestToken t { s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.number(5) };
    s.reset();
    return t;
}

// An unknown token changes no row and is not reported. A verifier that is not empty also moves the
// token to the other time limit in sweep().
void SandboxStore::setVerifier(const QString &token, const QString &verifier)
{
    begin();
    m_sql->setVerifier.bind(1, token).bind(2, verifier).run();
}

void SandboxStore::removeRequestToken(const QString &token)
{
    begin();
    m_sql->removeRequestToken.bind(1, token).run();
}

void SandboxStore::addAccessToken(const AccessToken &t)
{
    begin();
    // The remembered copy would otherwise hide the replaced row from accessToken().
    m_accessTokens.remove(t.token);
    m_sql->addAccessToken.bind(1, t.token).bind(2, t.secret).bind(3, t.consumerKey).bind(4, t.issued).run();
}

// Looks in memory first and in the table second, and remembers what it found there. A token that
// is not found is not remembered, so it is looked up anew each time.
std::optional<AccessToken> SandboxStore::accessToken(const QString &token)
{
    if (const auto it = m_accessTokens.constFind(token); it != m_accessTokens.cend())
        return *it;
    Statement &s = m_sql->accessToken;
    s.bind(1, token);
    if (!s.step())
        return std::nullopt;
    AccessToken t { s.text(0), s.text(1), s.text(2), s.number(3) };
    s.reset();
    // When 1024 tokens are remembered the whole map is emptied, with no order of age to keep. That
    // costs only a new read for each token still in use.
    if (m_accessTokens.size() >= kRememberedAccessTokens)
        m_accessTokens.clear();
    m_accessTokens.insert(token, t);
    return t;
}

// Tells whether the table has a row at all, whatever its age or application.
bool SandboxStore::hasAccessToken()
{
    const bool any = m_sql->anyAccessToken.step();
    m_sql->anyAccessToken.reset();
    return any;
}

// The SQL adds the end of the token itself: issued at 1000 with a lifetime of 3600 it gets ends
// 4600, which sweep() goes by.
void SandboxStore::addOAuth2Token(const OAuth2Token &t)
{
    begin();
    m_sql->addOAuth2Token.bind(1, t.token)
        .bind(2, t.refreshToken)
        .bind(3, t.consumerKey)
        .bind(4, t.accessToken)
        .bind(5, t.issued)
        .bind(6, t.lifetime)
        .run();
}

namespace {

// Reads the one row of either token query and frees the statement. The caller has bound the
// parameters before.
std::optional<OAuth2Token> readOAuth2Token(Statement &s)
{
    if (!s.step())
        return std::nullopt;
    OAuth2Token t { s.text(0), s.text(1), s.text(2), s.text(3), s.number(4), s.number(5) };
    s.reset();
    return t;
}

} // namespace

std::optional<OAuth2Token> SandboxStore::oauth2Token(const QString &token)
{
    m_sql->oauth2Token.bind(1, token);
    return readOAuth2Token(m_sql->oauth2Token);
}

// The latest is the one inserted last, not the one with the highest issue time, and it may have
// expired: the caller has to check that.
std::optional<OAuth2Token> SandboxStore::latestOAuth2Token()
{
    return readOAuth2Token(m_sql->latestOAuth2Token);
}

// Deletes outdated tokens as part of the current transaction, so nothing is final before commit().
// Access tokens are not touched.
void SandboxStore::sweep(qint64 now)
{
    begin();
    // A request token with an empty verifier goes once it is older than kAuthorizeSeconds; older
    // than kExchangeSeconds it goes with or without one.
    m_sql->sweepRequestTokens.bind(1, now - RequestToken::kAuthorizeSeconds)
        .bind(2, now - RequestToken::kExchangeSeconds)
        .run();
    // Expired tokens stay for a while: one that ended at 4600 is deleted only when now minus
    // kKeptExpiredSeconds is above 4600.
    m_sql->sweepOAuth2Tokens.bind(1, now - OAuth2Token::kKeptExpiredSeconds).run();
    // After the deletes, as it hands back the pages they have freed.
    m_sql->vacuum.run();
}

// Hands out an id and stores the next one in the same transaction: at 7 it returns "7" and stores
// 8. Removing a post therefore does not free its id. The last id is kIdLimit - 1; after that the
// result is empty.
std::optional<QString> SandboxStore::nextPostId()
{
    if (m_nextId >= kIdLimit)
        return std::nullopt;
    const QString id = QString::number(m_nextId++);
    setMeta(u"next_id"_s, QString::number(m_nextId));
    return id;
}

// The id has to be the text of a number, since anything else would convert to 0. An id already
// taken leaves the existing post as it is and returns false.
bool SandboxStore::addPost(const Post &p)
{
    begin();
    m_sql->addPost.bind(1, p.id.toLongLong())
        .bind(2, p.text)
        .bind(3, p.time)
        .bind(4, p.from)
        .bind(5, p.clientIp)
        .bind(6, p.picture)
        .bind(7, p.pictureType)
        .run();
    // Must follow the insert directly, as it reports on the latest change. Zero means the row was
    // ignored, and the count then stays.
    if (m_db.changes() == 0)
        return false;
    ++m_postCount;
    return true;
}

// Deletes the row now and the picture only after the commit. Returns false if there is no such
// post.
bool SandboxStore::removePost(const QString &id)
{
    // Read first, because the name of the picture is gone with the row.
    const std::optional<Post> p = post(id);
    if (!p)
        return false;
    begin();
    m_sql->removePost.bind(1, id.toLongLong()).run();
    if (m_db.changes() > 0)
        --m_postCount;
    // A name of a damaged or crafted database leaves its file alone.
    if (isPictureName(p->picture))
        m_picturesToRemove.append(p->picture);
    return true;
}

// Reads the row the statement stands on, in the order of kPostColumns; stepping and resetting are
// left to the caller.
Post SandboxStore::readPost(const Statement &row) const
{
    return Post { QString::number(row.number(0)), row.text(1), row.number(2), row.text(3), row.text(4),
        row.text(5), row.text(6) };
}

std::optional<Post> SandboxStore::post(const QString &id)
{
    bool number = false;
    const qint64 n = id.toLongLong(&number);
    // The text has to be exactly how the number is written: "007" and "+7" convert to 7 but find
    // nothing, so a post has a single valid id text.
    if (!number || QString::number(n) != id)
        return std::nullopt;
    Statement &s = m_sql->post;
    s.bind(1, n);
    if (!s.step())
        return std::nullopt;
    Post p = readPost(s);
    s.reset();
    return p;
}

// Returns up to one post more than page.count, always as the last element, by which the caller can
// see that the list goes on in that direction.
QList<Post> SandboxStore::posts(const PostPage &page)
{
    Statement *s = nullptr;
    switch (page.from) {
    case PostPage::From::Newest:
        s = page.picturesOnly ? &m_sql->newestPictures : &m_sql->newest;
        break;
    // The comparison with the time is strict here and in the case below, so a post at exactly
    // page.time is in neither.
    case PostPage::From::OlderThan:
        s = page.picturesOnly ? &m_sql->olderPictures : &m_sql->older;
        break;
    // With a count of 3 and posts at times 11 to 15, newer than 10 reads 11, 12, 13, 14. The first
    // three are turned round below, which gives 13, 12, 11 and then 14 as the extra one.
    case PostPage::From::NewerThan:
        s = page.picturesOnly ? &m_sql->newerPictures : &m_sql->newer;
        break;
    }
    s->bind(1, qint64(page.count) + 1);
    // The newest queries have no ?2, and SQLite rejects binding a parameter that the statement
    // does not have.
    if (page.from != PostPage::From::Newest)
        s->bind(2, page.time);
    QList<Post> out;
    while (s->step())
        out.append(readPost(*s));
    // Up a page: the posts just newer than the time, still newest first, and
    // the one past the page (the newest read) after them.
    if (page.from == PostPage::From::NewerThan)
        std::reverse(out.begin(), out.begin() + std::min<qsizetype>(out.size(), page.count));
    return out;
}

// Goes by id, highest first, and leaves out the id given. Unlike posts() it returns at most count
// rows: a caller that wants to know of a further page asks for one more.
QList<Post> SandboxStore::postsBefore(qint64 before, int count)
{
    Statement &s = m_sql->before;
    s.bind(1, qint64(count)).bind(2, before);
    QList<Post> out;
    while (s.step())
        out.append(readPost(s));
    return out;
}

// Writes the file at once, outside the transaction, so a rollback does not take it away. If no
// committed post names it, removeOrphanPictures deletes it at the next start.
bool SandboxStore::savePicture(const QString &fileName, const QByteArray &bytes, QString *error)
{
    if (!isPictureName(fileName)) {
        *error = u"\"%1\" is no name of a picture"_s.arg(fileName);
        return false;
    }
    return writeAtomically(m_dir + u"/pics/"_s + fileName, bytes, error);
}

QByteArray SandboxStore::readPicture(const QString &fileName) const
{
    QFile file(m_dir + u"/pics/"_s + fileName);
    // The name is checked before the file is opened; constructing the QFile has not touched the
    // disk yet. An empty result stands for a wrong name, a file that cannot be opened and an empty
    // file alike.
    if (!isPictureName(fileName) || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Accepts a number without leading zeros, up to 19 digits as in the largest qint64, and one of
// five endings in lower case. "12.png" passes, while "012.png", "12.PNG" and "../12.png" do not.
// As no slash can match, a path built from an accepted name stays in the pictures folder.
bool SandboxStore::isPictureName(const QString &fileName)
{
    static const QRegularExpression name(
        QRegularExpression::anchoredPattern(u"[1-9][0-9]{0,18}\\.(png|gif|jpg|bmp|webp)"_s));
    return name.match(fileName).hasMatch();
}

} // namespace sandbox
