#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <queue>
#include <vector>

namespace sandbox {

struct App
{
    QString key;
    QString secret;
    QString name;
};

struct RequestToken
{
    QString token;
    QString secret;
    QString consumerKey;
    QString callback;
    QString verifier; // set when the user authorizes
    qint64 issued = 0;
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

// Everything the sandbox remembers, kept in one JSON file of the data folder
// (pictures beside it in pics/). Each change is written at once and
// atomically, so a stopped sandbox starts again where it was.
//
// Nonces are not in it: they matter only while their timestamp is in the
// window, and one is recorded by every signed request. They live in memory,
// forgotten by age, and each is appended to a journal (nonces.log) that a
// restart reads back; rewriting the whole state for each of them made every
// signed request cost as much as everything kept so far.
class SandboxStore
{
public:
    // Creates the folder (owner only) when missing and reads the state.
    bool open(const QString &dir, QString *error);
    // Writes the state when it changed since the last commit.
    bool commit(QString *error);

    const QString &dir() const { return m_dir; }

    std::optional<App> app() const { return m_app; }
    void setApp(const App &app);

    void addRequestToken(const RequestToken &token);
    RequestToken *requestToken(const QString &token);
    void removeRequestToken(const QString &token);

    void addAccessToken(const AccessToken &token);
    const AccessToken *accessToken(const QString &token) const;

    void addOAuth2Token(const OAuth2Token &token);
    const OAuth2Token *oauth2Token(const QString &token) const;
    const OAuth2Token *latestOAuth2Token() const;
    qsizetype accessTokenCount() const { return m_accessTokens.size(); }

    // Whether the consumer already used this nonce with a timestamp still in
    // the window (now - window or later); those that left it are forgotten.
    bool nonceUsed(const QString &consumerKey, const QString &nonce, qint64 now, qint64 window);
    void recordNonce(
        const QString &consumerKey, const QString &nonce, qint64 timestamp, qint64 now, qint64 window);

    // Drops request tokens older than an hour and OAuth 2 tokens a week past
    // their end.
    void expireTokens(qint64 now);

    QString nextPostId();
    void addPost(const Post &post);
    bool removePost(const QString &id);
    const Post *post(const QString &id) const;
    const QList<Post> &posts() const { return m_posts; } // oldest first

    bool savePicture(const QString &fileName, const QByteArray &bytes, QString *error);
    QByteArray readPicture(const QString &fileName) const;

private:
    void load(const QJsonObject &root);
    QByteArray serialize() const;

    using Aged = std::pair<qint64, QByteArray>; // timestamp, key

    void rememberNonce(const QByteArray &key, qint64 timestamp);
    void forgetNonces(qint64 oldest);
    bool openJournal(QString *error);
    void journalNonce(const QByteArray &key, qint64 timestamp);
    void compactJournal();

    QString m_dir;
    std::optional<App> m_app;
    QList<RequestToken> m_requestTokens;
    QList<AccessToken> m_accessTokens;
    QList<OAuth2Token> m_oauth2Tokens;
    QHash<QByteArray, qint64> m_nonces; // consumer key "&" nonce -> timestamp
    std::priority_queue<Aged, std::vector<Aged>, std::greater<Aged>> m_nonceAges; // oldest on top
    QFile m_journal;
    qsizetype m_journalLines = 0;
    QList<Post> m_posts;
    qint64 m_nextId = 1;
    bool m_dirty = false;
};

} // namespace sandbox
