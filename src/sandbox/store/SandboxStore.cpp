// SPDX-License-Identifier: MIT
#include "sandbox/store/SandboxStore.h"

#include "sandbox/store/StateImport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// Puts the store together from the database, the token tables, the post table and the nonce
// journal, and hands most calls on to them. open() has to succeed before the other calls, which
// use the tables it creates. Changes gather in one transaction until commit() or rollback();
// beginRequest() and endRequest() bracket a single request inside it. The application and the post
// counters are also held in memory, so undoing rows has to put these copies back too.
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

SandboxStore::SandboxStore() = default;
SandboxStore::~SandboxStore() = default;

QString SandboxStore::databasePath() const
{
    return m_dir + u"/state.db"_s;
}

bool SandboxStore::open(const QString &dir, QString *error, const std::function<void(const QString &)> &say)
{
    m_dir = QDir(dir).absolutePath();
    // Asked before mkpath(), which creates this folder along with pics/ and would make the answer
    // true every time.
    const bool created = !QFileInfo::exists(m_dir);
    if (!QDir().mkpath(m_dir + u"/pics"_s)) {
        *error = u"cannot create the data folder %1"_s.arg(m_dir);
        return false;
    }
    // A folder the user named and already had keeps its permissions.
    if (created) {
        // A folder needs the execute bit to be entered, so the mode comes to 0700.
        QFile::setPermissions(m_dir, kOwnerOnly | QFileDevice::ExeOwner);
        QFile::setPermissions(m_dir + u"/pics"_s, kOwnerOnly | QFileDevice::ExeOwner);
    }
    if (!openDatabase(error))
        return false;
    if (!m_nonces.open(m_dir + u"/nonces.log"_s, error))
        return false;
    // The import writes through the tables and the journal, so both are open by now. It also has
    // to come before the orphans are removed: until its posts have rows, their pictures in pics/
    // would count as orphans and be deleted.
    if (!StateImport(*this).run(error, say))
        return false;
    // Files of pics/ no post names: a picture saved for a post whose row was
    // never committed, or one whose removal did not get through.
    try {
        m_posts->removeOrphanPictures();
    } catch (const StoreError &e) {
        *error = u"cannot read %1: %2"_s.arg(databasePath(), QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

bool SandboxStore::openDatabase(QString *error)
{
    const QString path = databasePath();
    if (!m_database.open(path, error))
        return false;
    try {
        // Creates the schema first, as the tables prepare their statements against it.
        m_database.setUp();
        m_tokens = std::make_unique<TokenTables>(m_database);
        m_posts = std::make_unique<PostTable>(m_database, m_dir + u"/pics"_s);
        // meta() gives an empty string for a name without a row, so an empty key means that no
        // application is stored yet.
        const QString key = m_database.meta(u"app_key"_s);
        if (!key.isEmpty())
            m_app = App { key, m_database.meta(u"app_secret"_s), m_database.meta(u"app_name"_s) };
    } catch (const StoreError &e) {
        // The tables hold prepared statements of this database, so they go before it is closed.
        m_posts.reset();
        m_tokens.reset();
        m_database.close();
        if (e.busy()) {
            *error = u"%1 is in use by another kivo-sandbox; stop it first, or give this one another --data "
                     u"folder"_s.arg(path);
            return false;
        }
        // Starting afresh would throw the user's posts and tokens away unasked.
        *error = u"%1 is not a sandbox database or is damaged (%2); it is left as it is: move it away to "
                 u"start afresh"_s.arg(path, QString::fromUtf8(e.what()).simplified());
        return false;
    }
    return true;
}

void SandboxStore::beginRequest()
{
    m_database.beginRequest();
    // No transaction is opened here: the savepoint waits for the first begin() of the request. The
    // mark is taken now because by then the values may have moved on.
    m_requestStart = { m_posts->mark(), m_app };
}

void SandboxStore::endRequest(bool keep)
{
    try {
        // True only when the request had set a savepoint. Rolling back to it restores rows but no
        // members, so these are put back by hand; a request that changed nothing skips this.
        if (m_database.endRequest(keep) && !keep) {
            m_tokens->forgetLookups();
            m_posts->backTo(m_requestStart.posts);
            m_app = m_requestStart.app;
        }
    } catch (const StoreError &) {
        // Nothing of the transaction can be trusted now.
        rollback();
    }
}

bool SandboxStore::commit(QString *error)
{
    if (!m_database.inTransaction())
        return true;
    try {
        m_database.commit();
        // Only after the COMMIT: with the files deleted first, a failed commit would bring back
        // posts whose pictures are gone.
        m_posts->removePendingPictures();
        return true;
    } catch (const StoreError &e) {
        *error = u"cannot write %1: %2"_s.arg(databasePath(), QString::fromUtf8(e.what()));
        // Undoes the whole transaction, including earlier requests that endRequest(true) had kept.
        rollback();
        return false;
    }
}

void SandboxStore::rollback()
{
    if (m_tokens)
        m_tokens->forgetLookups();
    if (m_posts)
        m_posts->dropPendingPictures();
    // False when no transaction was open, so there is nothing to read back. It is true even when
    // ROLLBACK itself failed, since a failed commit may have ended the transaction already.
    if (!m_database.rollback())
        return;
    // What the undone changes did to these is read back.
    m_posts->reload();
    const QString key = m_database.meta(u"app_key"_s);
    m_app = key.isEmpty()
        ? std::nullopt
        : std::optional<App>(App { key, m_database.meta(u"app_secret"_s), m_database.meta(u"app_name"_s) });
}

void SandboxStore::setApp(const App &app)
{
    // Setting the same application again opens no transaction, which leaves commit() nothing to
    // write.
    if (m_app && m_app->key == app.key && m_app->secret == app.secret && m_app->name == app.name)
        return;
    m_database.setMeta(u"app_key"_s, app.key);
    m_database.setMeta(u"app_secret"_s, app.secret);
    m_database.setMeta(u"app_name"_s, app.name);
    // Last, so that a throw from setMeta() leaves the old application in memory.
    m_app = app;
}

void SandboxStore::addRequestToken(const RequestToken &token)
{
    m_tokens->addRequestToken(token);
}

std::optional<RequestToken> SandboxStore::requestToken(const QString &token)
{
    return m_tokens->requestToken(token);
}

void SandboxStore::setVerifier(const QString &token, const QString &verifier)
{
    m_tokens->setVerifier(token, verifier);
}

void SandboxStore::removeRequestToken(const QString &token)
{
    m_tokens->removeRequestToken(token);
}

void SandboxStore::addAccessToken(const AccessToken &token)
{
    m_tokens->addAccessToken(token);
}

std::optional<AccessToken> SandboxStore::accessToken(const QString &token)
{
    return m_tokens->accessToken(token);
}

bool SandboxStore::hasAccessToken()
{
    return m_tokens->hasAccessToken();
}

void SandboxStore::addOAuth2Token(const OAuth2Token &token)
{
    m_tokens->addOAuth2Token(token);
}

std::optional<OAuth2Token> SandboxStore::oauth2Token(const QString &token)
{
    return m_tokens->oauth2Token(token);
}

std::optional<OAuth2Token> SandboxStore::latestOAuth2Token()
{
    return m_tokens->latestOAuth2Token();
}

void SandboxStore::sweep(qint64 now)
{
    m_tokens->sweep(now);
    // After the deletes, whose freed pages are what it can give back.
    m_database.vacuum();
}

std::optional<QString> SandboxStore::nextPostId()
{
    return m_posts->nextPostId();
}

bool SandboxStore::addPost(const Post &post)
{
    return m_posts->addPost(post);
}

bool SandboxStore::removePost(const QString &id)
{
    return m_posts->removePost(id);
}

std::optional<Post> SandboxStore::post(const QString &id)
{
    return m_posts->post(id);
}

QList<Post> SandboxStore::posts(const PostPage &page)
{
    return m_posts->posts(page);
}

QList<Post> SandboxStore::postsBefore(qint64 before, int count)
{
    return m_posts->postsBefore(before, count);
}

bool SandboxStore::savePicture(const QString &fileName, const QByteArray &bytes, QString *error)
{
    return m_posts->savePicture(fileName, bytes, error);
}

QByteArray SandboxStore::readPicture(const QString &fileName) const
{
    return m_posts->readPicture(fileName);
}

bool SandboxStore::isPictureName(const QString &fileName)
{
    return PostTable::isPictureName(fileName);
}

} // namespace sandbox
