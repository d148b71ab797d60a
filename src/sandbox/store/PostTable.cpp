// SPDX-License-Identifier: MIT
#include "sandbox/store/PostTable.h"

#include "sandbox/store/StoreDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// readPost reads these columns by position, so a change of order or number here has to be made
// there too.
constexpr const char *kPostColumns = "id, text, time, source, client_ip, picture, picture_type";

QByteArray postSelect(const char *rest)
{
    return "SELECT " + QByteArray(kPostColumns) + " FROM posts " + rest;
}

// QSaveFile writes to a temporary file and renames it on commit, so a failure up to then leaves an
// older file at path untouched. If only the folder sync fails, the result is false although the
// new file is already in place. error must not be null.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    // Owner only, from the start.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    // The file is synced, its name in the folder not yet: without this a power
    // cut could leave a post whose row was committed pointing at no picture.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The message is built before close, which could overwrite errno.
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

} // namespace

// All statements are prepared once here, so the posts table must exist before a PostTable is made.
// In the page queries ?1 is the row limit and ?2 the time or id to start from. The "newer" queries
// sort ascending to get the rows nearest to that time; posts() turns them round.
PostTable::PostTable(StoreDatabase &database, const QString &pictureDir)
    : m_database(database)
    , m_pictureDir(pictureDir)
    , m_addPost(database.db().prepare("INSERT OR IGNORE INTO posts(id, text, time, source, client_ip, "
                                      "picture, picture_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"))
    , m_removePost(database.db().prepare("DELETE FROM posts WHERE id = ?1"))
    , m_post(database.db().prepare(postSelect("WHERE id = ?1").constData()))
    , m_countPosts(database.db().prepare("SELECT count(*), coalesce(max(id), 0) FROM posts"))
    , m_pictures(database.db().prepare("SELECT picture FROM posts WHERE picture <> ''"))
    , m_newest(database.db().prepare(postSelect("ORDER BY time DESC, id DESC LIMIT ?1").constData()))
    , m_older(database.db().prepare(
          postSelect("WHERE time < ?2 ORDER BY time DESC, id DESC LIMIT ?1").constData()))
    , m_newer(
          database.db().prepare(postSelect("WHERE time > ?2 ORDER BY time ASC, id ASC LIMIT ?1").constData()))
    , m_newestPictures(database.db().prepare(
          postSelect("WHERE picture <> '' ORDER BY time DESC, id DESC LIMIT ?1").constData()))
    , m_olderPictures(database.db().prepare(
          postSelect("WHERE picture <> '' AND time < ?2 ORDER BY time DESC, id DESC LIMIT ?1").constData()))
    , m_newerPictures(database.db().prepare(
          postSelect("WHERE picture <> '' AND time > ?2 ORDER BY time ASC, id ASC LIMIT ?1").constData()))
    , m_before(database.db().prepare(postSelect("WHERE id < ?2 ORDER BY id DESC LIMIT ?1").constData()))
{
    // An aggregate without GROUP BY gives exactly one row, even for an empty table, so the result
    // of step needs no test.
    m_countPosts.step();
    m_postCount = m_countPosts.number(0);
    const qint64 highest = m_countPosts.number(1);
    m_countPosts.reset();
    // Takes the largest of 1, the stored number and the highest id plus one. With 12 stored and 9
    // the highest id the next is 12, so the ids of removed posts do not come back; with 5 stored
    // it is 10. The inner min keeps the addition from overflowing and the result from passing
    // kIdLimit.
    m_nextId = std::max(
        { qint64(1), m_database.meta(u"next_id"_s).toLongLong(), std::min(highest, kIdLimit - 1) + 1 });
}

void PostTable::reload()
{
    m_countPosts.step();
    m_postCount = m_countPosts.number(0);
    m_countPosts.reset();
    m_nextId = std::max(qint64(1), m_database.meta(u"next_id"_s).toLongLong());
}

// Puts back only the values held in memory; the database is not touched. If two names were queued
// at the mark and three are now, the third is dropped and its file stays. The mark must not count
// more names than the list holds, or resize would add empty ones.
void PostTable::backTo(const Mark &mark)
{
    m_nextId = mark.nextId;
    m_postCount = mark.postCount;
    m_picturesToRemove.resize(mark.picturesToRemove);
}

// Ids stay below kIdLimit; once it is reached there is no id any more. The number after the one
// handed out is stored each time, so a later start goes on from there.
std::optional<QString> PostTable::nextPostId()
{
    if (m_nextId >= kIdLimit)
        return std::nullopt;
    const QString id = QString::number(m_nextId++);
    m_database.setMeta(u"next_id"_s, QString::number(m_nextId));
    return id;
}

// The id is taken as given, even when it is lower than the current one. addPost then refuses a
// number still in use.
void PostTable::setNextId(qint64 id)
{
    m_nextId = id;
    m_database.setMeta(u"next_id"_s, QString::number(m_nextId));
}

// Nothing is committed here. p.id must be a decimal number, as toLongLong turns other text into 0.
bool PostTable::addPost(const Post &p)
{
    m_database.begin();
    m_addPost.bind(1, p.id.toLongLong())
        .bind(2, p.text)
        .bind(3, p.time)
        .bind(4, p.from)
        .bind(5, p.clientIp)
        .bind(6, p.picture)
        .bind(7, p.pictureType)
        .run();
    // INSERT OR IGNORE leaves an existing row with this id as it was and changes nothing, so the
    // count must not grow.
    if (m_database.db().changes() == 0)
        return false;
    ++m_postCount;
    return true;
}

// The post is read first because its picture name is gone once the row is deleted. The file itself
// is only queued: if the deletion is undone, backTo takes the name off the list and the post still
// has its picture.
bool PostTable::removePost(const QString &id)
{
    const std::optional<Post> p = post(id);
    if (!p)
        return false;
    m_database.begin();
    m_removePost.bind(1, id.toLongLong()).run();
    if (m_database.db().changes() > 0)
        --m_postCount;
    // A name of a damaged or crafted database leaves its file alone.
    if (isPictureName(p->picture))
        m_picturesToRemove.append(p->picture);
    return true;
}

Post PostTable::readPost(const Statement &row) const
{
    return Post { QString::number(row.number(0)), row.text(1), row.number(2), row.text(3), row.text(4),
        row.text(5), row.text(6) };
}

std::optional<Post> PostTable::post(const QString &id)
{
    bool number = false;
    const qint64 n = id.toLongLong(&number);
    // Only the plain decimal form is accepted: "007" and "+7" both parse to a number, but 7
    // written back differs from them. So each post answers to a single id text.
    if (!number || QString::number(n) != id)
        return std::nullopt;
    Statement &s = m_post;
    s.bind(1, n);
    if (!s.step())
        return std::nullopt;
    Post p = readPost(s);
    // Only one row was fetched, so the statement has not run to its end; SQLite takes no new
    // values for it before a reset. The post is copied out first.
    s.reset();
    return p;
}

// Returns up to page.count + 1 posts: the extra one shows the caller that there is more in that
// direction. Posts with exactly page.time are in neither the older nor the newer page.
QList<Post> PostTable::posts(const PostPage &page)
{
    Statement *s = nullptr;
    switch (page.from) {
    case PostPage::From::Newest:
        s = page.picturesOnly ? &m_newestPictures : &m_newest;
        break;
    case PostPage::From::OlderThan:
        s = page.picturesOnly ? &m_olderPictures : &m_older;
        break;
    case PostPage::From::NewerThan:
        s = page.picturesOnly ? &m_newerPictures : &m_newer;
        break;
    }
    // Widened before the addition, so that the largest int does not overflow.
    s->bind(1, qint64(page.count) + 1);
    if (page.from != PostPage::From::Newest)
        s->bind(2, page.time);
    // For NewerThan with time 10, count 2 and posts at 11, 12 and 13, the rows arrive as 11, 12,
    // 13, and reversing the first two gives 12, 11, 13. With fewer rows than count, all are
    // reversed.
    QList<Post> out;
    while (s->step())
        out.append(readPost(*s));
    // Up a page: the posts just newer than the time, still newest first, and
    // the one past the page (the newest read) after them.
    if (page.from == PostPage::From::NewerThan)
        std::reverse(out.begin(), out.begin() + std::min<qsizetype>(out.size(), page.count));
    return out;
}

// Goes by id, not by time, and reads no extra row: a caller can pass the smallest id it got as the
// next before.
QList<Post> PostTable::postsBefore(qint64 before, int count)
{
    Statement &s = m_before;
    s.bind(1, qint64(count)).bind(2, before);
    QList<Post> out;
    while (s.step())
        out.append(readPost(s));
    return out;
}

bool PostTable::savePicture(const QString &fileName, const QByteArray &bytes, QString *error)
{
    // Checked before the path is built, so a name with a "/" or ".." does not lead out of the
    // picture folder.
    if (!isPictureName(fileName)) {
        *error = u"\"%1\" is no name of a picture"_s.arg(fileName);
        return false;
    }
    return writeAtomically(m_pictureDir + u'/' + fileName, bytes, error);
}

QByteArray PostTable::readPicture(const QString &fileName) const
{
    QFile file(m_pictureDir + u'/' + fileName);
    // The name is checked before the file is opened. A refused name and a file that cannot be
    // opened both give a null array.
    if (!isPictureName(fileName) || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// One to 19 digits without a leading zero, then one of five lower-case endings, matched against
// the whole name: "12.png" passes, "012.png", "12.PNG" and "a/12.png" do not.
bool PostTable::isPictureName(const QString &fileName)
{
    static const QRegularExpression name(
        QRegularExpression::anchoredPattern(u"[1-9][0-9]{0,18}\\.(png|gif|jpg|bmp|webp)"_s));
    return name.match(fileName).hasMatch();
}

// Must not run between savePicture and the addPost that names the file, as the new picture would
// look like an orphan. Files whose names do not have the picture form are left alone.
void PostTable::removeOrphanPictures()
{
    QSet<QString> named;
    Statement &s = m_pictures;
    while (s.step())
        named.insert(s.text(0));
    const QDir pics(m_pictureDir);
    for (const QString &name : pics.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (isPictureName(name) && !named.contains(name))
            QFile::remove(pics.filePath(name));
    }
}

// A file that cannot be removed now is an orphan the next start removes.
void PostTable::removePendingPictures()
{
    // To be called only once the removal of the rows is committed; a file deleted earlier would be
    // missing if the rows came back.
    for (const QString &name : std::as_const(m_picturesToRemove))
        QFile::remove(m_pictureDir + u'/' + name);
    m_picturesToRemove.clear();
}

} // namespace sandbox
