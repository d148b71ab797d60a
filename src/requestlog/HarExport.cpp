// SPDX-License-Identifier: MIT
#include "requestlog/HarExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

constexpr int kMaxNumberedNames = 1000;

// Turns request records into one HAR document and writes such a document to disk. harDocument
// takes the records in the order given, builds a mask for each one, and passes it to requestOf and
// responseOf, which fill the two halves of the entry. Headers, query and form fields are first
// turned into pairs by headerPairs or formPairs, then masked, names and values alike, on their way
// into JSON. Writing is a separate step that takes the finished bytes.
QJsonArray nameValues(const QList<QPair<QString, QString>> &pairs, const RequestMask &mask)
{
    QJsonArray out;
    for (const auto &[name, value] : pairs)
        out.append(QJsonObject { { u"name"_s, mask.apply(name) }, { u"value"_s, mask.apply(value) } });
    return out;
}

QList<QPair<QString, QString>> headerPairs(const HeaderList &headers)
{
    QList<QPair<QString, QString>> out;
    for (const auto &[name, value] : headers)
        out.append({ QString::fromLatin1(name), QString::fromUtf8(value) });
    return out;
}

// Query or form pairs, decoded as this wire means them: "%XX" is a byte and
// "+" a plus (the program writes a signature's "+" as it is, in the query
// and in a form body alike).
QList<QPair<QString, QString>> formPairs(const QByteArray &text)
{
    QList<QPair<QString, QString>> out;
    if (text.isEmpty())
        return out;
    for (const QByteArray &item : text.split('&')) {
        const qsizetype eq = item.indexOf('=');
        const auto decoded = [](const QByteArray &part) { return QUrl::fromPercentEncoding(part); };
        out.append(
            { decoded(eq < 0 ? item : item.left(eq)), eq < 0 ? QString() : decoded(item.mid(eq + 1)) });
    }
    return out;
}

QJsonObject requestOf(const RequestRecord &r, const RequestMask &mask)
{
    const QByteArray query
        = r.address.contains('?') ? r.address.mid(r.address.indexOf('?') + 1) : QByteArray();
    QJsonObject request { { u"method"_s, QString::fromLatin1(r.method) },
        { u"url"_s, mask.apply(QString::fromUtf8(r.address)) }, { u"httpVersion"_s, u"HTTP/1.1"_s },
        { u"cookies"_s, QJsonArray() }, { u"headers"_s, nameValues(headerPairs(r.requestHeaders), mask) },
        { u"queryString"_s, nameValues(formPairs(query), mask) }, { u"headersSize"_s, -1 },
        { u"bodySize"_s, double(r.bodySize) } };
    const QString type = QString::fromLatin1(r.requestHeader("Content-Type"));
    QJsonObject post { { u"mimeType"_s, type } };
    switch (r.bodyKind) {
    case BodyKind::None:
        return request;
    case BodyKind::Multipart: {
        QJsonArray params;
        for (const MultipartPart &part : r.parts) {
            QJsonObject param { { u"name"_s, mask.apply(part.name) },
                { u"comment"_s, u"%1 字节，没有导出内容"_s.arg(part.size) } };
            if (!part.fileName.isEmpty())
                param.insert(u"fileName"_s, mask.apply(part.fileName));
            if (!part.contentType.isEmpty())
                param.insert(u"contentType"_s, part.contentType);
            params.append(param);
        }
        // params or text, never both.
        post.insert(u"params"_s, params);
        break;
    }
    case BodyKind::Text:
        if (r.bodyKept) {
            if (type.startsWith(u"application/x-www-form-urlencoded"_s))
                post.insert(u"params"_s, nameValues(formPairs(r.body), mask));
            else
                post.insert(u"text"_s, mask.apply(QString::fromUtf8(r.body)));
        } else {
            post.insert(u"text"_s, QString());
            post.insert(u"comment"_s, u"请求体没有保留在记录中"_s);
        }
        break;
    case BodyKind::Binary:
        post.insert(u"text"_s, QString());
        post.insert(u"comment"_s, u"二进制请求体，没有导出"_s);
        break;
    }
    request.insert(u"postData"_s, post);
    return request;
}

QJsonObject responseOf(const RequestRecord &r, const RequestMask &mask)
{
    QJsonObject content { { u"size"_s, double(r.responseSize) },
        { u"mimeType"_s, QString::fromLatin1(r.responseHeader("Content-Type")) } };
    // Text is exported only when the body was kept and passes isPlainText. Otherwise the comment
    // tells which of the two conditions failed, and a response of size 0 gets no comment.
    if (r.responseKept && isPlainText(r.responseBody))
        content.insert(u"text"_s, mask.apply(QString::fromUtf8(r.responseBody)));
    else if (r.responseSize > 0)
        content.insert(u"comment"_s, r.responseKept ? u"二进制应答，没有导出"_s : u"应答没有保留在记录中"_s);
    // bodySize is -1, HAR's mark for unknown, unless the request finished without failing. A
    // failed request with a responseSize of 1200 thus has 1200 as content size but -1 here.
    QJsonObject response { { u"status"_s, r.status }, { u"statusText"_s, QString() },
        { u"httpVersion"_s, u"HTTP/1.1"_s }, { u"cookies"_s, QJsonArray() },
        { u"headers"_s, nameValues(headerPairs(r.responseHeaders), mask) }, { u"content"_s, content },
        { u"redirectURL"_s, mask.apply(QString::fromUtf8(r.responseHeader("Location"))) },
        { u"headersSize"_s, -1 },
        { u"bodySize"_s, r.finished && !r.failed() ? double(r.responseSize) : -1.0 } };
    if (r.failed())
        response.insert(u"_error"_s, mask.apply(r.failure));
    return response;
}

} // namespace

QByteArray harDocument(const QList<const RequestRecord *> &records, const KnownValues &known, bool showTokens,
    const QString &creatorVersion)
{
    QJsonArray entries;
    for (const RequestRecord *r : records) {
        const RequestMask mask = maskForRecord(*r, known, showTokens);
        // Qt writes no offset for a date in local time. Converting to a fixed offset keeps the
        // same moment and makes the ISO text end in, say, +08:00, so it can be read in another
        // time zone.
        const QDateTime started = r->startedAt.toOffsetFromUtc(r->startedAt.offsetFromUtc());
        // The entry uses one total duration, so all of it goes under wait; with send and receive
        // at 0 the three still add up to time.
        QJsonObject entry { { u"startedDateTime"_s, started.toString(Qt::ISODateWithMs) },
            { u"time"_s, double(r->durationMs) }, { u"request"_s, requestOf(*r, mask) },
            { u"response"_s, responseOf(*r, mask) }, { u"cache"_s, QJsonObject() },
            { u"timings"_s,
                QJsonObject {
                    { u"send"_s, 0 }, { u"wait"_s, double(r->durationMs) }, { u"receive"_s, 0 } } } };
        QStringList notes;
        if (r->redirectedFrom != 0)
            notes << u"重定向自第 %1 条记录"_s.arg(r->redirectedFrom);
        if (r->resentFrom != 0)
            notes << u"重新发送第 %1 条记录"_s.arg(r->resentFrom);
        // Both values go into a single arg call on purpose: a second chained call would scan the
        // inserted base string too, where escapes such as %26 look like placeholders. The mask
        // runs over the assembled note.
        if (r->signing)
            notes << mask.apply(
                u"签名基串：%1；签名密钥：%2"_s.arg(r->signing->baseString, r->signing->keyShape()));
        if (!notes.isEmpty())
            entry.insert(u"comment"_s, notes.join(u'\n'));
        entries.append(entry);
    }
    const QJsonObject log { { u"version"_s, u"1.2"_s },
        { u"creator"_s, QJsonObject { { u"name"_s, u"kivo"_s }, { u"version"_s, creatorVersion } } },
        { u"entries"_s, entries } };
    return QJsonDocument(QJsonObject { { u"log"_s, log } }).toJson(QJsonDocument::Indented);
}

QString writeNewHarFile(const QString &dir, const QString &stem, const QByteArray &document, QString *problem)
{
    const QDir folder(dir);
    // Created only when no file has the name: an earlier export, or one of
    // the same second, stays as it is.
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString name = n == 1 ? stem + u".har"_s : u"%1-%2.har"_s.arg(stem).arg(n);
        const QString path = folder.absoluteFilePath(name);
        if (QFileInfo::exists(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (QFileInfo::exists(path))
                continue; // taken in between
            if (problem)
                *problem = u"记录无法写入 %1：%2"_s.arg(path, file.errorString());
            return {};
        }
        if (file.write(document) != document.size() || !file.flush()) {
            if (problem)
                *problem = u"记录无法写入 %1：%2"_s.arg(path, file.errorString());
            file.remove();
            return {};
        }
        return path;
    }
    if (problem)
        *problem = u"记录无法写入 %1：同名的文件太多"_s.arg(folder.absoluteFilePath(stem + u".har"_s));
    return {};
}

bool writeHarFile(const QString &path, const QByteArray &document, QString *problem)
{
    QFile file(path);
    // NewOnly refuses an existing file, so an old one has to go first. Creating the file anew also
    // makes the owner-only permissions apply, since open sets them only on creation.
    QFile::remove(path);
    // QFile buffers, so a full byte count from write does not yet mean the data went out; flush
    // brings a late error, such as a full disk, to light.
    if (!file.open(
            QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(document) != document.size() || !file.flush()) {
        // The reason is read before remove, which resets the file's error.
        if (problem)
            *problem = u"记录无法写入 %1：%2"_s.arg(path, file.errorString());
        file.remove();
        return false;
    }
    return true;
}

} // namespace kivo
