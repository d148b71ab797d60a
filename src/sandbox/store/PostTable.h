// SPDX-License-Identifier: MIT
#pragma once

#include "sandbox/store/SqliteDb.h"
#include "sandbox/store/StoreRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

namespace sandbox {

class StoreDatabase;

// The posts, their ids and their pictures (files of the picture folder, one
// per picture post).
class PostTable
{
public:
    static constexpr qint64 kIdLimit = std::numeric_limits<qint64>::max();

    // Prepares its statements on the database set up already and reads the
    // count and the next id. Throws StoreError.
    PostTable(StoreDatabase &database, const QString &pictureDir);

    std::optional<QString> nextPostId();
    qint64 nextId() const { return m_nextId; }
    // The import's next id, kept in the meta table.
    void setNextId(qint64 id);
    bool addPost(const Post &post);
    bool removePost(const QString &id);
    std::optional<Post> post(const QString &id);
    qint64 postCount() const { return m_postCount; }
    QList<Post> posts(const PostPage &page);
    QList<Post> postsBefore(qint64 before, int count);

    bool savePicture(const QString &fileName, const QByteArray &bytes, QString *error);
    QByteArray readPicture(const QString &fileName) const;
    static bool isPictureName(const QString &fileName);
    void removeOrphanPictures();
    // Once their removals are committed.
    void removePendingPictures();
    // When they are undone.
    void dropPendingPictures() { m_picturesToRemove.clear(); }

    // Where a request began, to go back to when it is undone.
    struct Mark
    {
        qint64 nextId = 1;
        qint64 postCount = 0;
        qsizetype picturesToRemove = 0;
    };
    Mark mark() const { return { m_nextId, m_postCount, m_picturesToRemove.size() }; }
    void backTo(const Mark &mark);
    // After a rollback: what the undone changes did is read back.
    void reload();

private:
    Post readPost(const Statement &row) const;

    StoreDatabase &m_database;
    QString m_pictureDir;
    Statement m_addPost, m_removePost, m_post, m_countPosts, m_pictures;
    Statement m_newest, m_older, m_newer, m_newestPictures, m_olderPictures, m_newerPictures, m_before;
    qint64 m_nextId = 1;
    qint64 m_postCount = 0;
    QStringList m_picturesToRemove; // by removals not committed yet
};

} // namespace sandbox
