// SPDX-License-Identifier: MIT
#pragma once

#include "sandbox/oauth/NonceJournal.h"
#include "sandbox/store/PostTable.h"
#include "sandbox/store/SqliteDb.h"
#include "sandbox/store/StoreDatabase.h"
#include "sandbox/store/StoreRecords.h"
#include "sandbox/store/TokenTables.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace sandbox {

// Everything the sandbox remembers, in one SQLite database of the data folder
// (state.db; pictures beside it in pics/, nonces in their journal). A change
// opens a transaction and commit() ends it: what was answered has reached the
// disk. A state.json of an older sandbox is taken in once and renamed.
// Its parts: StoreDatabase (schema, transactions), TokenTables, PostTable,
// StateImport.
class SandboxStore
{
public:
    SandboxStore();
    ~SandboxStore();
    SandboxStore(const SandboxStore &) = delete;
    SandboxStore &operator=(const SandboxStore &) = delete;

    // Creates the folder (owner only) when missing and opens the database.
    // say() tells what takes a moment (the import of an older state file).
    bool open(const QString &dir, QString *error, const std::function<void(const QString &)> &say = {});
    // Ends the transaction a change began; on failure everything since is undone.
    bool commit(QString *error);
    void rollback();
    // The changes of one request, inside the transaction: kept, or undone
    // alone when the request failed half-way.
    void beginRequest();
    void endRequest(bool keep);

    const QString &dir() const { return m_dir; }
    QString databasePath() const;

    std::optional<App> app() const { return m_app; }
    void setApp(const App &app);

    void addRequestToken(const RequestToken &token);
    std::optional<RequestToken> requestToken(const QString &token);
    void setVerifier(const QString &token, const QString &verifier);
    void removeRequestToken(const QString &token);

    void addAccessToken(const AccessToken &token);
    std::optional<AccessToken> accessToken(const QString &token);
    bool hasAccessToken();

    void addOAuth2Token(const OAuth2Token &token);
    std::optional<OAuth2Token> oauth2Token(const QString &token);
    std::optional<OAuth2Token> latestOAuth2Token();

    NonceJournal &nonces() { return m_nonces; }

    // Deletes the tokens the platform has forgotten by now and gives their
    // room back, so the file stays the size of the live state.
    void sweep(qint64 now);

    // Post ids run from 1 to one below this; the last is never handed out,
    // so that the next id always fits.
    static constexpr qint64 kIdLimit = PostTable::kIdLimit;
    // Empty when every id has been handed out.
    std::optional<QString> nextPostId();
    // False when no row was added (its id was taken already).
    bool addPost(const Post &post);
    // The picture file goes once the removal is committed: a rolled-back
    // removal keeps its post whole.
    bool removePost(const QString &id);
    std::optional<Post> post(const QString &id);
    qint64 postCount() const { return m_posts ? m_posts->postCount() : 0; }
    // At most page.count + 1 posts: the one past the page says there are more.
    QList<Post> posts(const PostPage &page);
    // The home page's: newest first, below the post id when before is set.
    QList<Post> postsBefore(qint64 before, int count);

    bool savePicture(const QString &fileName, const QByteArray &bytes, QString *error);
    QByteArray readPicture(const QString &fileName) const;
    // A name the sandbox gives a picture: the post id and the extension of
    // its kind ("12.png"), nothing that could lead out of the picture folder.
    static bool isPictureName(const QString &fileName);

private:
    friend class StateImport; // it sets the next id in the import's transaction

    bool openDatabase(QString *error);

    QString m_dir;
    // Before the tables: their statements are finalized before the file closes.
    StoreDatabase m_database;
    std::unique_ptr<TokenTables> m_tokens;
    std::unique_ptr<PostTable> m_posts;
    NonceJournal m_nonces;
    std::optional<App> m_app;
    struct RequestStart
    {
        PostTable::Mark posts;
        std::optional<App> app;
    } m_requestStart;
};

} // namespace sandbox
