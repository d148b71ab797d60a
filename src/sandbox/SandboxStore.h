// SPDX-License-Identifier: MIT
#pragma once

#include "NonceJournal.h"
#include "SqliteDb.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace sandbox {

struct App
{
    QString key;
    QString secret;
    QString name;
};

struct RequestToken
{
    // The platform forgets a request token not authorized within this time,
    // and an authorized one not exchanged within the longer one.
    static constexpr qint64 kAuthorizeSeconds = 15 * 60;
    static constexpr qint64 kExchangeSeconds = 60 * 60;

    QString token;
    QString secret;
    QString consumerKey;
    QString callback;
    QString verifier; // set when the user authorizes
    qint64 issued = 0;

    bool expiredAt(qint64 now) const
    {
        return now - issued > (verifier.isEmpty() ? kAuthorizeSeconds : kExchangeSeconds);
    }
};

struct AccessToken
{
    QString token;
    QString secret;
    QString consumerKey;
    qint64 issued = 0;
};

struct OAuth2Token
{
    // An expired token is still known this long, so a call with it hears
    // "expired" rather than "unknown".
    static constexpr qint64 kKeptExpiredSeconds = 7 * 24 * 60 * 60;

    QString token;
    QString refreshToken;
    QString consumerKey;
    QString accessToken;
    qint64 issued = 0;
    qint64 lifetime = 0;

    bool expiredAt(qint64 now) const { return now - issued > lifetime; }
};

struct Post
{
    QString id;
    QString text;
    qint64 time = 0;
    QString from; // name of the application that posted it
    QString clientIp;
    QString picture; // file name in the picture folder, empty for a text post
    QString pictureType; // its content type
};

// Which posts a timeline page holds, newest first.
struct PostPage
{
    enum class From { Newest, OlderThan, NewerThan };
    From from = From::Newest;
    qint64 time = 0; // of OlderThan and NewerThan
    bool picturesOnly = false;
    int count = 20;
};

// Everything the sandbox remembers, in one SQLite database of the data folder
// (state.db; pictures beside it in pics/, nonces in their journal). A change
// opens a transaction and commit() ends it: what was answered has reached the
// disk. A state.json of an older sandbox is taken in once and renamed.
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
    static constexpr qint64 kIdLimit = std::numeric_limits<qint64>::max();
    // Empty when every id has been handed out.
    std::optional<QString> nextPostId();
    // False when no row was added (its id was taken already).
    bool addPost(const Post &post);
    // The picture file goes once the removal is committed: a rolled-back
    // removal keeps its post whole.
    bool removePost(const QString &id);
    std::optional<Post> post(const QString &id);
    qint64 postCount() const { return m_postCount; }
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
    struct Statements;

    bool openDatabase(QString *error);
    bool importStateFile(QString *error, const std::function<void(const QString &)> &say);
    // Empty when taken in; otherwise why not, naming the entry.
    QString importState(const QJsonObject &root);
    // Files of pics/ no post names: a picture saved for a post whose row was
    // never committed, or one whose removal did not get through.
    void removeOrphanPictures();
    void removePendingPictures();
    void begin();
    void setMeta(const QString &name, const QString &value);
    QString meta(const QString &name);
    Post readPost(const Statement &row) const;

    QString m_dir;
    SqliteDb m_db;
    std::unique_ptr<Statements> m_sql;
    NonceJournal m_nonces;
    // Access tokens found lately: every signed call looks its own up, and
    // they change only by being added. Forgotten whenever changes are undone.
    QHash<QString, AccessToken> m_accessTokens;
    std::optional<App> m_app;
    qint64 m_nextId = 1;
    qint64 m_postCount = 0;
    QStringList m_picturesToRemove; // by removals not committed yet
    bool m_inTransaction = false;
    bool m_inRequest = false;
    bool m_savepoint = false;
    struct Counters
    {
        qint64 nextId = 1;
        qint64 postCount = 0;
        std::optional<App> app;
        qsizetype picturesToRemove = 0;
    } m_requestStart;
};

} // namespace sandbox
