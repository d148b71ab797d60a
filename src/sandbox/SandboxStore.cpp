#include "SandboxStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

constexpr auto OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr qint64 RequestTokenSeconds = 60 * 60;
constexpr qint64 ExpiredKeptSeconds = 7 * 24 * 60 * 60;
// The journal is rewritten with the live nonces only once it holds this many
// lines and twice as many as there are live ones.
constexpr qsizetype JournalCompactLines = 50000;

QString stateFile(const QString &dir)
{
    return dir + u"/state.json"_s;
}

QString journalFile(const QString &dir)
{
    return dir + u"/nonces.log"_s;
}

QByteArray nonceKey(const QString &consumerKey, const QString &nonce)
{
    // "&" is encoded in both, so the key is unambiguous.
    return consumerKey.toUtf8().toPercentEncoding() + '&' + nonce.toUtf8().toPercentEncoding();
}

// "timestamp key": the key is percent-encoded, so a line holds no blank or
// line break of its own.
QByteArray journalLine(const QByteArray &key, qint64 timestamp)
{
    return QByteArray::number(timestamp) + ' ' + key + '\n';
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    // Tokens and the application secret are in there: owner only, from the start.
    file.setPermissions(OwnerOnly);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool SandboxStore::open(const QString &dir, QString *error)
{
    m_dir = QDir(dir).absolutePath();
    const bool created = !QFileInfo::exists(m_dir);
    if (!QDir().mkpath(m_dir + u"/pics"_s)) {
        *error = u"cannot create the data folder %1"_s.arg(m_dir);
        return false;
    }
    // A folder the user named and already had keeps its permissions.
    if (created)
        QFile::setPermissions(m_dir, OwnerOnly | QFileDevice::ExeOwner);
    QFile file(stateFile(m_dir));
    if (!file.exists())
        return openJournal(error);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(file.fileName(), file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        // Starting empty would throw the user's posts and tokens away unasked.
        *error = u"%1 is not a state file (%2); move it away to start afresh"_s.arg(
            file.fileName(), parseError.errorString());
        return false;
    }
    load(doc.object());
    return openJournal(error);
}

// Reads back the nonces of before a restart, then appends to the same file.
// A line cut short by a kill is skipped.
bool SandboxStore::openJournal(QString *error)
{
    const QHash<QByteArray, qint64> fromState = m_nonces;
    m_journal.setFileName(journalFile(m_dir));
    if (m_journal.open(QIODevice::ReadOnly)) {
        while (!m_journal.atEnd()) {
            const QByteArray line = m_journal.readLine();
            ++m_journalLines;
            const qsizetype blank = line.indexOf(' ');
            if (!line.endsWith('\n') || blank <= 0)
                continue;
            bool ok = false;
            const qint64 timestamp = line.left(blank).toLongLong(&ok);
            const QByteArray key = line.mid(blank + 1).chopped(1);
            if (ok && !key.isEmpty())
                rememberNonce(key, timestamp);
        }
        m_journal.close();
    }
    // Unbuffered: each line goes to the system at once and outlives a kill.
    if (!m_journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = u"cannot write %1: %2"_s.arg(m_journal.fileName(), m_journal.errorString());
        return false;
    }
    m_journal.setPermissions(OwnerOnly);
    // Nonces an older sandbox kept in the state file move to the journal.
    for (auto it = fromState.cbegin(); it != fromState.cend(); ++it)
        journalNonce(it.key(), it.value());
    if (!fromState.isEmpty())
        m_dirty = true;
    return true;
}

bool SandboxStore::commit(QString *error)
{
    if (!m_dirty)
        return true;
    if (!writeAtomically(stateFile(m_dir), serialize(), error))
        return false;
    m_dirty = false;
    return true;
}

void SandboxStore::setApp(const App &app)
{
    if (m_app && m_app->key == app.key && m_app->secret == app.secret && m_app->name == app.name)
        return;
    m_app = app;
    m_dirty = true;
}

void SandboxStore::addRequestToken(const RequestToken &token)
{
    m_requestTokens.append(token);
    m_dirty = true;
}

RequestToken *SandboxStore::requestToken(const QString &token)
{
    for (RequestToken &t : m_requestTokens) {
        if (t.token == token) {
            m_dirty = true; // the caller may change it
            return &t;
        }
    }
    return nullptr;
}

void SandboxStore::removeRequestToken(const QString &token)
{
    m_requestTokens.removeIf([&](const RequestToken &t) { return t.token == token; });
    m_dirty = true;
}

void SandboxStore::addAccessToken(const AccessToken &token)
{
    m_accessTokens.append(token);
    m_dirty = true;
}

const AccessToken *SandboxStore::accessToken(const QString &token) const
{
    for (const AccessToken &t : m_accessTokens) {
        if (t.token == token)
            return &t;
    }
    return nullptr;
}

void SandboxStore::addOAuth2Token(const OAuth2Token &token)
{
    m_oauth2Tokens.append(token);
    m_dirty = true;
}

const OAuth2Token *SandboxStore::oauth2Token(const QString &token) const
{
    for (const OAuth2Token &t : m_oauth2Tokens) {
        if (t.token == token)
            return &t;
    }
    return nullptr;
}

const OAuth2Token *SandboxStore::latestOAuth2Token() const
{
    return m_oauth2Tokens.isEmpty() ? nullptr : &m_oauth2Tokens.last();
}

bool SandboxStore::nonceUsed(const QString &consumerKey, const QString &nonce, qint64 now, qint64 window)
{
    forgetNonces(now - window);
    return m_nonces.contains(nonceKey(consumerKey, nonce));
}

void SandboxStore::recordNonce(
    const QString &consumerKey, const QString &nonce, qint64 timestamp, qint64 now, qint64 window)
{
    forgetNonces(now - window);
    const QByteArray key = nonceKey(consumerKey, nonce);
    rememberNonce(key, timestamp);
    journalNonce(key, timestamp);
    if (m_journalLines >= JournalCompactLines && m_journalLines > 2 * m_nonces.size())
        compactJournal();
}

void SandboxStore::rememberNonce(const QByteArray &key, qint64 timestamp)
{
    auto it = m_nonces.find(key);
    if (it != m_nonces.end() && it.value() >= timestamp)
        return;
    m_nonces.insert(key, timestamp);
    m_nonceAges.push({ timestamp, key });
}

// A nonce whose timestamp left the window can never be replayed: a request
// with that timestamp is refused before its nonce is looked at.
void SandboxStore::forgetNonces(qint64 oldest)
{
    while (!m_nonceAges.empty() && m_nonceAges.top().first < oldest) {
        const Aged aged = m_nonceAges.top();
        m_nonceAges.pop();
        const auto it = m_nonces.constFind(aged.second);
        if (it != m_nonces.cend() && it.value() == aged.first)
            m_nonces.erase(it);
    }
}

void SandboxStore::journalNonce(const QByteArray &key, qint64 timestamp)
{
    if (!m_journal.isOpen())
        return;
    m_journal.write(journalLine(key, timestamp));
    ++m_journalLines;
}

void SandboxStore::compactJournal()
{
    QByteArray bytes;
    for (auto it = m_nonces.cbegin(); it != m_nonces.cend(); ++it)
        bytes += journalLine(it.key(), it.value());
    QString ignored;
    m_journal.close();
    if (writeAtomically(journalFile(m_dir), bytes, &ignored))
        m_journalLines = m_nonces.size();
    // Appending goes on either way; a journal that could not be rewritten is only longer.
    m_journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void SandboxStore::expireTokens(qint64 now)
{
    const qsizetype before = m_requestTokens.size() + m_oauth2Tokens.size();
    m_requestTokens.removeIf([&](const RequestToken &t) { return now - t.issued > RequestTokenSeconds; });
    m_oauth2Tokens.removeIf(
        [&](const OAuth2Token &t) { return now - t.issued - t.lifetime > ExpiredKeptSeconds; });
    if (m_requestTokens.size() + m_oauth2Tokens.size() != before)
        m_dirty = true;
}

QString SandboxStore::nextPostId()
{
    m_dirty = true;
    return QString::number(m_nextId++);
}

void SandboxStore::addPost(const Post &post)
{
    m_posts.append(post);
    m_dirty = true;
}

bool SandboxStore::removePost(const QString &id)
{
    for (qsizetype i = 0; i < m_posts.size(); ++i) {
        if (m_posts.at(i).id == id) {
            if (!m_posts.at(i).picture.isEmpty())
                QFile::remove(m_dir + u"/pics/"_s + m_posts.at(i).picture);
            m_posts.removeAt(i);
            m_dirty = true;
            return true;
        }
    }
    return false;
}

const Post *SandboxStore::post(const QString &id) const
{
    for (const Post &p : m_posts) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

bool SandboxStore::savePicture(const QString &fileName, const QByteArray &bytes, QString *error)
{
    return writeAtomically(m_dir + u"/pics/"_s + fileName, bytes, error);
}

QByteArray SandboxStore::readPicture(const QString &fileName) const
{
    QFile file(m_dir + u"/pics/"_s + fileName);
    if (fileName.isEmpty() || fileName.contains(u'/') || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void SandboxStore::load(const QJsonObject &root)
{
    const QJsonObject app = root.value(u"app"_s).toObject();
    if (!app.value(u"key"_s).toString().isEmpty())
        m_app = App { app.value(u"key"_s).toString(), app.value(u"secret"_s).toString(),
            app.value(u"name"_s).toString() };
    for (const QJsonValue &v : root.value(u"requestTokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        m_requestTokens.append({ o.value(u"token"_s).toString(), o.value(u"secret"_s).toString(),
            o.value(u"consumerKey"_s).toString(), o.value(u"callback"_s).toString(),
            o.value(u"verifier"_s).toString(), o.value(u"issued"_s).toInteger() });
    }
    for (const QJsonValue &v : root.value(u"accessTokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        m_accessTokens.append({ o.value(u"token"_s).toString(), o.value(u"secret"_s).toString(),
            o.value(u"consumerKey"_s).toString(), o.value(u"issued"_s).toInteger() });
    }
    for (const QJsonValue &v : root.value(u"oauth2Tokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        m_oauth2Tokens.append({ o.value(u"token"_s).toString(), o.value(u"refreshToken"_s).toString(),
            o.value(u"consumerKey"_s).toString(), o.value(u"accessToken"_s).toString(),
            o.value(u"issued"_s).toInteger(), o.value(u"lifetime"_s).toInteger() });
    }
    for (const QJsonValue &v : root.value(u"nonces"_s).toArray()) {
        const QJsonObject o = v.toObject();
        rememberNonce(nonceKey(o.value(u"consumerKey"_s).toString(), o.value(u"nonce"_s).toString()),
            o.value(u"timestamp"_s).toInteger());
    }
    for (const QJsonValue &v : root.value(u"posts"_s).toArray()) {
        const QJsonObject o = v.toObject();
        m_posts.append({ o.value(u"id"_s).toString(), o.value(u"text"_s).toString(),
            o.value(u"time"_s).toInteger(), o.value(u"from"_s).toString(), o.value(u"clientIp"_s).toString(),
            o.value(u"picture"_s).toString(), o.value(u"pictureType"_s).toString() });
    }
    m_nextId = std::max<qint64>(1, root.value(u"nextId"_s).toInteger());
}

QByteArray SandboxStore::serialize() const
{
    QJsonObject root;
    if (m_app)
        root.insert(u"app"_s,
            QJsonObject {
                { u"key"_s, m_app->key }, { u"secret"_s, m_app->secret }, { u"name"_s, m_app->name } });
    QJsonArray requestTokens, accessTokens, oauth2Tokens, posts;
    for (const RequestToken &t : m_requestTokens)
        requestTokens.append(QJsonObject { { u"token"_s, t.token }, { u"secret"_s, t.secret },
            { u"consumerKey"_s, t.consumerKey }, { u"callback"_s, t.callback }, { u"verifier"_s, t.verifier },
            { u"issued"_s, t.issued } });
    for (const AccessToken &t : m_accessTokens)
        accessTokens.append(QJsonObject { { u"token"_s, t.token }, { u"secret"_s, t.secret },
            { u"consumerKey"_s, t.consumerKey }, { u"issued"_s, t.issued } });
    for (const OAuth2Token &t : m_oauth2Tokens)
        oauth2Tokens.append(QJsonObject { { u"token"_s, t.token }, { u"refreshToken"_s, t.refreshToken },
            { u"consumerKey"_s, t.consumerKey }, { u"accessToken"_s, t.accessToken },
            { u"issued"_s, t.issued }, { u"lifetime"_s, t.lifetime } });
    for (const Post &p : m_posts)
        posts.append(QJsonObject { { u"id"_s, p.id }, { u"text"_s, p.text }, { u"time"_s, p.time },
            { u"from"_s, p.from }, { u"clientIp"_s, p.clientIp }, { u"picture"_s, p.picture },
            { u"pictureType"_s, p.pictureType } });
    root.insert(u"requestTokens"_s, requestTokens);
    root.insert(u"accessTokens"_s, accessTokens);
    root.insert(u"oauth2Tokens"_s, oauth2Tokens);
    root.insert(u"posts"_s, posts);
    root.insert(u"nextId"_s, m_nextId);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace sandbox
