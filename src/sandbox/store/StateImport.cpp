// SPDX-License-Identifier: MIT
#include "sandbox/store/StateImport.h"

#include "sandbox/store/PostTable.h"
#include "sandbox/store/SandboxStore.h"
#include "sandbox/store/StoreDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// Takes an older state.json from the data folder into the open store and renames it, so that the
// next start finds nothing to import. run() looks after the file, the commit and the rollback,
// while take() walks the entries and writes them through the store. A value that cannot be
// accepted comes back from take() as a text, a database failure as a StoreError; run() rolls back
// for both. Where the store already has the application, a token or a post, its own copy stays.
constexpr qint64 kIdLimit = PostTable::kIdLimit;

// A value of a state file as it stands there.
QString shown(const QJsonValue &value)
{
    // A JSON document holds an array or an object at its top, so the value is wrapped in an array
    // and the brackets are cut off again: 12 is written as [12] and comes back as 12. A string
    // keeps its quotes.
    return QString::fromUtf8(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

} // namespace

StateImport::StateImport(SandboxStore &store)
    : m_store(store)
{
}

bool StateImport::run(QString *error, const std::function<void(const QString &)> &say)
{
    QFile file(m_store.dir() + u"/state.json"_s);
    // The usual case after the first start, and a success.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(file.fileName(), file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    // Covers broken JSON as well as valid JSON with something other than an object at its top.
    if (!doc.isObject()) {
        *error = u"%1 is not a state file (%2); move it away to start afresh"_s.arg(
            file.fileName(), parseError.errorString());
        return false;
    }
    // open() passes an empty function by default, and calling that would throw.
    if (say)
        say(u"importing %1 into %2"_s.arg(file.fileName(), m_store.databasePath()));
    try {
        if (const QString refused = take(doc.object()); !refused.isEmpty()) {
            // take() may have written many rows before it met the entry it refuses.
            m_store.rollback();
            *error = u"%1 is not imported: %2; nothing of it was taken in"_s.arg(file.fileName(), refused);
            return false;
        }
        // commit() fills in the error and rolls back by itself when it fails.
        if (!m_store.commit(error))
            return false;
    } catch (const StoreError &e) {
        m_store.rollback();
        *error = u"cannot import %1: %2"_s.arg(file.fileName(), QString::fromUtf8(e.what()));
        return false;
    }
    QString renamed = file.fileName() + u".imported"_s;
    // Earlier imports are kept: when state.json.imported exists, the next names tried are
    // state.json.imported.2, then .3 and so on.
    for (int n = 2; QFileInfo::exists(renamed); ++n)
        renamed = file.fileName() + u".imported."_s + QString::number(n);
    // The rows are committed by now. The next start reads the file again and skips those already
    // there.
    if (!QFile::rename(file.fileName(), renamed)) {
        *error = u"imported %1 but cannot rename it to %2"_s.arg(file.fileName(), renamed);
        return false;
    }
    return true;
}

QString StateImport::take(const QJsonObject &root)
{
    const QJsonObject app = root.value(u"app"_s).toObject();
    if (!app.value(u"key"_s).toString().isEmpty() && !m_store.app())
        m_store.setApp(App { app.value(u"key"_s).toString(), app.value(u"secret"_s).toString(),
            app.value(u"name"_s).toString() });
    // setApp() may not have run, so the transaction is opened here in any case; if it is open
    // already, this does nothing.
    m_store.m_database.begin();
    for (const QJsonValue &v : root.value(u"requestTokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        // Skips a token that an earlier import stored or that the file lists twice.
        if (!m_store.requestToken(o.value(u"token"_s).toString()))
            m_store.addRequestToken({ o.value(u"token"_s).toString(), o.value(u"secret"_s).toString(),
                o.value(u"consumerKey"_s).toString(), o.value(u"callback"_s).toString(),
                o.value(u"verifier"_s).toString(), o.value(u"issued"_s).toInteger() });
    }
    for (const QJsonValue &v : root.value(u"accessTokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        if (!m_store.accessToken(o.value(u"token"_s).toString()))
            m_store.addAccessToken({ o.value(u"token"_s).toString(), o.value(u"secret"_s).toString(),
                o.value(u"consumerKey"_s).toString(), o.value(u"issued"_s).toInteger() });
    }
    for (const QJsonValue &v : root.value(u"oauth2Tokens"_s).toArray()) {
        const QJsonObject o = v.toObject();
        if (!m_store.oauth2Token(o.value(u"token"_s).toString()))
            m_store.addOAuth2Token({ o.value(u"token"_s).toString(), o.value(u"refreshToken"_s).toString(),
                o.value(u"consumerKey"_s).toString(), o.value(u"accessToken"_s).toString(),
                o.value(u"issued"_s).toInteger(), o.value(u"lifetime"_s).toInteger() });
    }
    for (const QJsonValue &v : root.value(u"nonces"_s).toArray()) {
        const QJsonObject o = v.toObject();
        m_store.nonces().restore(o.value(u"consumerKey"_s).toString(), o.value(u"nonce"_s).toString(),
            o.value(u"timestamp"_s).toInteger());
    }
    // Ids as the sandbox hands them out: from 1, below kIdLimit, and the next
    // one beyond every post's.
    qint64 fileNextId = 0;
    if (root.contains(u"nextId"_s)) {
        const QJsonValue v = root.value(u"nextId"_s);
        // A string such as "7" or a fraction such as 7.5 becomes 0 here and is refused below.
        // While fileNextId is 0 after this block, the file had no nextId.
        fileNextId = v.isDouble() ? v.toInteger(0) : 0;
        if (fileNextId < 1 || fileNextId >= kIdLimit)
            return u"nextId %1 is not a number from 1 to %2"_s.arg(shown(v)).arg(kIdLimit - 1);
    }
    // Never goes back: with 5 in the store and 40 in the file, numbering goes on from 40.
    qint64 nextId = std::max(m_store.m_posts->nextId(), fileNextId);
    const QJsonArray posts = root.value(u"posts"_s).toArray();
    for (qsizetype i = 0; i < posts.size(); ++i) {
        const QJsonObject o = posts.at(i).toObject();
        const QJsonValue idValue = o.value(u"id"_s);
        // Ids may be numbers or strings: 12 and "12" both give the text 12. Other types give an
        // empty text and are treated as not a number.
        const QString idText = idValue.isDouble() ? shown(idValue) : idValue.toString();
        const QString entry = u"post %1 of posts (id \"%2\")"_s.arg(i + 1).arg(idText);
        static const QRegularExpression integer(QRegularExpression::anchoredPattern(u"[+-]?[0-9]+"_s));
        qint64 id = 0;
        // Tells text that is no integer from an integer out of range. "abc" gets a new id below,
        // while "-3" or a number too long for 64 bits is refused, not renumbered.
        if (integer.match(idText).hasMatch()) {
            bool fits = false;
            id = idText.toLongLong(&fits);
            if (!fits || id < 1 || id >= kIdLimit)
                return u"%1: a post id runs from 1 to %2"_s.arg(entry).arg(kIdLimit - 1);
            // Checked against the file's own nextId, not the store's: with nextId 10, post 9
            // passes and post 10 is refused.
            if (fileNextId > 0 && id >= fileNextId)
                return u"%1: nextId %2 is not beyond it"_s.arg(entry).arg(fileNextId);
        } else {
            // Every sandbox numbered its posts; one that is not a number gets the next.
            if (nextId >= kIdLimit)
                return u"%1: no post id is left for it"_s.arg(entry);
            id = nextId;
        }
        // With nextId at 5, post 9 moves it to 10 and post 3 leaves it at 5. The sum cannot
        // overflow, as id is below kIdLimit.
        nextId = std::max(nextId, id + 1);
        // The id is written anew from the number, so "007" is stored as 7, and the picture name is
        // compared with that form: 7.png fits, 8.png would belong to another post.
        Post post { QString::number(id), o.value(u"text"_s).toString(), o.value(u"time"_s).toInteger(),
            o.value(u"from"_s).toString(), o.value(u"clientIp"_s).toString(),
            o.value(u"picture"_s).toString(), o.value(u"pictureType"_s).toString() };
        // Removing the post removes this file: it has to be one the sandbox
        // made for this post, inside its picture folder.
        if (!post.picture.isEmpty()
            && (!SandboxStore::isPictureName(post.picture) || post.picture.section(u'.', 0, 0) != post.id))
            return u"%1: the picture \"%2\" is not a name the sandbox gives the picture of post %3 "
                   u"(%3.png, %3.jpg, ...)"_s.arg(entry, post.picture, post.id);
        if (!m_store.post(post.id))
            m_store.addPost(post);
    }
    // Once every post has raised it, and in the same transaction as the rows, so that both are
    // kept or undone together.
    m_store.m_posts->setNextId(nextId);
    return {};
}

} // namespace sandbox
