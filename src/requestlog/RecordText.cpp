// SPDX-License-Identifier: MIT
#include "requestlog/RecordText.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Turns a RequestRecord into the texts for a list row, the request and answer pages and the parts
// of a signature page. maskForRecord builds the mask from known values and from what the record
// itself carries, and the page functions take that mask as given. They assemble plain text and
// mask it at the end, so the small helpers here return unmasked text that must not be shown
// directly. signaturePage hands decoded base strings to describeBaseString, and answerPageText
// uses indentedJson for a readable body.
QString headerLines(const HeaderList &headers)
{
    QString out;
    for (const auto &[name, value] : headers)
        out += QString::fromLatin1(name) + u": "_s + QString::fromUtf8(value) + u'\n';
    return out;
}

QString bodyText(const RequestRecord &record)
{
    switch (record.bodyKind) {
    case BodyKind::None:
        return u"请求体：无\n"_s;
    case BodyKind::Text:
        if (!record.bodyKept)
            return u"请求体（文本，%1）：没有保留在记录中\n"_s.arg(byteSizeText(record.bodySize));
        return u"请求体（文本，%1）：\n"_s.arg(byteSizeText(record.bodySize))
            + QString::fromUtf8(record.body);
    case BodyKind::Multipart: {
        QString out = u"请求体（multipart/form-data，%1 个部分，%2）：\n"_s.arg(record.parts.size())
                          .arg(byteSizeText(record.bodySize));
        for (const MultipartPart &part : record.parts) {
            // One of file name and content type is enough to list a part as a file. The
            // multi-argument arg() fills every place in one pass, so a "%2" inside a name stays as
            // it is.
            if (part.fileName.isEmpty() && part.contentType.isEmpty())
                out += u"%1　文本　%2\n"_s.arg(part.name, byteSizeText(part.size));
            else
                out += u"%1　文件 %2　%3　%4\n"_s.arg(
                    part.name, part.fileName, part.contentType, byteSizeText(part.size));
        }
        return out;
    }
    case BodyKind::Binary:
        return u"请求体（二进制，%1）：不显示\n"_s.arg(byteSizeText(record.bodySize));
    }
    return {};
}

QString withDefaultPort(const DecodedBaseString &base)
{
    if (!base.port.isEmpty())
        return base.port;
    if (base.scheme == u"http")
        return u"（默认 80）"_s;
    if (base.scheme == u"https")
        return u"（默认 443）"_s;
    return u"（无）"_s;
}

} // namespace

void addUserInfo(RequestMask &mask, const QByteArray &address)
{
    if (!address.contains('@'))
        return;
    // An '@' in the path also gets this far, but then user name and password come out empty and
    // addValue ignores them.
    const QUrl url = QUrl::fromEncoded(address);
    mask.addValue(url.password(QUrl::FullyDecoded), Sensitivity::Secret);
    mask.addValue(url.userName(QUrl::FullyDecoded), Sensitivity::Secret);
    mask.addValue(url.userInfo(QUrl::PrettyDecoded), Sensitivity::Secret);
}

RequestMask maskForRecord(const RequestRecord &record, const KnownValues &known, bool showTokens)
{
    RequestMask mask(showTokens);
    mask.addValues(known);
    addUserInfo(mask, record.address);
    // learn picks up values of at least 8 characters under sensitive names. Request and answer
    // feed the same mask, so a token first seen in the answer is hidden on the request page too.
    mask.learn(QString::fromUtf8(record.address));
    if (record.bodyKind == BodyKind::Text)
        mask.learn(QString::fromUtf8(record.body));
    mask.learn(QString::fromUtf8(record.responseBody));
    if (record.signing)
        mask.learn(record.signing->baseString);
    return mask;
}

QStringList recordRow(const RequestRecord &record, const RequestMask &mask)
{
    QString status = u"…"_s;
    // A failed record is finished as well, so failure is tested first; otherwise the row would
    // show a status number for it.
    if (record.failed())
        status = u"失败"_s;
    else if (record.finished)
        status = QString::number(record.status);
    QString path = mask.apply(QString::fromUtf8(record.path()));
    if (record.redirectedFrom != 0) // a hop names the host it went on to
    {
        const QUrl url = QUrl::fromEncoded(record.address);
        const QString host = url.port() < 0 ? url.host() : u"%1:%2"_s.arg(url.host()).arg(url.port());
        path = u"→ "_s + host + path;
    }
    // rowSearchText reads cells 1 to 3 by position, so their order here must not change.
    return { record.startedAt.toString(u"HH:mm:ss"_s), QString::fromLatin1(record.method), path, status,
        record.finished ? u"%1 ms"_s.arg(record.durationMs) : QString() };
}

QString rowSearchText(const RequestRecord &record, const RequestMask &mask)
{
    const QStringList row = recordRow(record, mask);
    // Time and duration are left out. The line feeds keep a one-line needle from matching across
    // the end of one cell and the start of the next.
    return row.at(1) + u'\n' + row.at(2) + u'\n' + row.at(3) + u'\n'
        + mask.apply(QString::fromUtf8(record.address));
}

bool rowMatches(const QString &searchText, const QString &needle)
{
    const QString wanted = needle.trimmed();
    return wanted.isEmpty() || searchText.contains(wanted, Qt::CaseInsensitive);
}

namespace {

QByteArray withLineFeeds(QByteArray text)
{
    return text.replace("\r\n", "\n");
}

// The CONNECT a request went through a proxy with, as it was written.
QByteArray tunnelHead(const QByteArray &head)
{
    if (!head.startsWith("CONNECT "))
        return {};
    // end + 2 keeps the line break of the last header line and drops the blank line after it; a
    // head without an end is returned whole.
    const qsizetype end = head.indexOf("\r\n\r\n");
    return withLineFeeds(end < 0 ? head : head.left(end + 2));
}

struct AnswerHeadParts
{
    QByteArray interim; // 1xx answers and a proxy's answer to CONNECT, as read
    QByteArray trailers;
};

// Splits the heads an answer came with: every head before the last, and
// what followed the last head's end (its trailers).
AnswerHeadParts answerHeadParts(const QByteArray &head)
{
    AnswerHeadParts parts;
    // Finds the last status line that follows a blank line; the 4 added below skip both line
    // breaks. With "HTTP/1.1 100 Continue" in front the match is at 21, the final head starts at
    // 25 and the first 25 bytes are interim. A single head starts at 0 and leaves interim empty.
    qsizetype last = head.lastIndexOf("\r\n\r\nHTTP/");
    if (last >= 0)
        last += 4;
    else if (head.startsWith("HTTP/"))
        last = 0;
    else
        return parts;
    parts.interim = withLineFeeds(head.left(last));
    // The search starts at the final head; from the beginning it would stop at an interim head's
    // end and take the final head for trailers.
    const qsizetype end = head.indexOf("\r\n\r\n", last);
    if (end >= 0)
        parts.trailers = withLineFeeds(head.mid(end + 4));
    return parts;
}

} // namespace

QString requestPageText(const RequestRecord &record, const RequestMask &mask)
{
    QString out = u"时间：%1\n"_s.arg(record.startedAt.toString(u"yyyy-MM-dd HH:mm:ss"_s));
    if (record.redirectedFrom != 0)
        out += u"上一条请求的重定向（第 %1 条记录）\n"_s.arg(record.redirectedFrom);
    if (record.resentFrom != 0)
        out += u"重新发送第 %1 条记录\n"_s.arg(record.resentFrom);
    out += QString::fromLatin1(record.method) + u' ' + QString::fromUtf8(record.address) + u"\n"_s;
    if (!record.httpVersion.isEmpty())
        out += u"协议：%1\n"_s.arg(QString::fromLatin1(record.httpVersion));
    if (const QByteArray tunnel = tunnelHead(record.requestHead); !tunnel.isEmpty())
        out += u"经代理通道：\n"_s + QString::fromLatin1(tunnel);
    out += u"\n请求头：\n"_s + headerLines(record.requestHeaders) + u'\n';
    out += bodyText(record);
    return mask.apply(out);
}

QString answerPageText(const RequestRecord &record, const RequestMask &mask, bool indentJson)
{
    if (!record.finished)
        return u"等待应答……"_s;
    if (record.failed()) {
        QString out = u"请求失败（%1 ms）：%2"_s.arg(record.durationMs).arg(record.failure);
        // A redirect that was not followed: what came back still shows.
        if (record.status > 0)
            out += u"\n\nHTTP %1\n应答头：\n"_s.arg(record.status) + headerLines(record.responseHeaders);
        return mask.apply(out);
    }
    QString out = answerSummary(record) + u"\n\n"_s;
    // Only interim heads and trailers come from the raw head. The final headers are written from
    // responseHeaders, so they are not listed twice.
    const AnswerHeadParts parts = answerHeadParts(record.responseHead);
    if (!parts.interim.isEmpty())
        out += u"临时应答：\n"_s + QString::fromLatin1(parts.interim) + u'\n';
    out += u"应答头：\n"_s + headerLines(record.responseHeaders) + u'\n';
    if (!parts.trailers.isEmpty())
        out += u"尾部字段：\n"_s + QString::fromLatin1(parts.trailers) + u'\n';
    if (!record.responseKept) {
        out += u"应答体（%1）：没有保留在记录中"_s.arg(byteSizeText(record.responseSize));
        return mask.apply(out);
    }
    const QString raw = QString::fromUtf8(record.responseBody);
    QString shown = raw;
    if (indentJson) {
        const QString indented = indentedJson(raw);
        if (!indented.isNull())
            shown = indented;
    }
    out += u"应答体：\n"_s + shown;
    return mask.apply(out);
}

SignaturePage signaturePage(const RequestRecord &record, const RequestMask &mask)
{
    SignaturePage page;
    if (!record.signing) {
        page.signedText = u"这个请求没有签名。"_s;
        return page;
    }
    const SigningDetails &s = *record.signing;
    // All three texts go into one arg() call because a base string is full of percent codes: with
    // chained calls the "%2F" of an encoded slash would be read as place 2 and replaced by the key
    // shape.
    page.signedText = mask.apply(
        u"签名基串：\n%1\n\n签名密钥：%2\n签名：%3"_s.arg(s.baseString, s.keyShape(), s.signature));
    const SignatureDiagnosis d = diagnoseSignature(record);
    page.hint = mask.apply(d.hint);
    // Values one a line, where no "name=value" shows what they are: hidden by name first.
    const auto masked = [&mask](DecodedBaseString base) {
        // base is a copy, so the caller's value is untouched. describeBaseString writes blanks
        // around the "=", which the mask's name=value pattern does not match, so values under
        // sensitive names have to be replaced before that text is built.
        for (auto &[name, value] : base.parameters)
            value = mask.shownValue(name, value);
        return base;
    };
    const DecodedBaseString sent = masked(decodeBaseString(s.baseString));
    const BaseComparison *comparison = d.comparison ? &*d.comparison : nullptr;
    page.sent = mask.apply(describeBaseString(sent, comparison, false));
    if (!d.expected.isNull())
        page.expected
            = mask.apply(describeBaseString(masked(decodeBaseString(d.expected)), comparison, true));
    return page;
}

QString describeBaseString(const DecodedBaseString &base, const BaseComparison *comparison, bool platformSide)
{
    if (!base.valid)
        return u"（不是签名基串）\n"_s + base.text;
    // A comparison carries a single kind, so at most one of the five lines below gets the mark;
    // without a comparison none does.
    const auto mark = [&](BaseDifference kind, const QString &name = QString()) {
        if (!comparison || comparison->kind != kind || (!name.isNull() && comparison->name != name))
            return QString();
        return u"　◀ 不同"_s;
    };
    QString out;
    out += u"方法：%1%2\n"_s.arg(base.method, mark(BaseDifference::Method));
    out += u"协议：%1%2\n"_s.arg(base.scheme, mark(BaseDifference::Scheme));
    out += u"主机：%1%2\n"_s.arg(base.host, mark(BaseDifference::Host));
    out += u"端口：%1%2\n"_s.arg(withDefaultPort(base), mark(BaseDifference::Port));
    out += u"路径：%1%2\n"_s.arg(base.path, mark(BaseDifference::Path));
    out += u"参数（%1 个）：\n"_s.arg(base.parameters.size());
    for (const auto &[name, value] : base.parameters) {
        QString note;
        if (comparison && comparison->name == name) {
            switch (comparison->kind) {
            case BaseDifference::ValueEncoding:
            case BaseDifference::Value:
            case BaseDifference::Order:
                note = u"　◀ 不同"_s;
                break;
            // A missing parameter is noted only in the platform's list and an extra one only in
            // ours, the side on which the parameter stands.
            case BaseDifference::MissingParameter:
                note = platformSide ? u"　◀ 本程序没有"_s : QString();
                break;
            case BaseDifference::ExtraParameter:
                note = platformSide ? QString() : u"　◀ 平台没有"_s;
                break;
            default:
                break;
            }
        }
        out += u"  %1 = %2%3\n"_s.arg(name, value, note);
    }
    out += u"\n原文：\n"_s + base.text;
    return out;
}

QString indentedJson(const QString &text)
{
    QJsonParseError error;
    // The parse is only a check and its result is dropped: writing the document back could reorder
    // keys and change how numbers are spelled.
    QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    QString out;
    out.reserve(text.size() + text.size() / 4);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    const auto newline = [&] { out += u'\n' + QString(depth * 4, u' '); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            out += c;
            // The character after a backslash is copied without being looked at, so the inner
            // quote of "a\"b" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        switch (c.unicode()) {
        case u'"':
            inString = true;
            out += c;
            break;
        case u'{':
        case u'[': {
            // An empty object or array stays on its line.
            qsizetype next = i + 1;
            // Blanks between the brackets are skipped and i jumps to the closing one, so "[ ]"
            // becomes "[]" and depth does not change.
            while (next < text.size() && text.at(next).isSpace())
                ++next;
            if (next < text.size() && (text.at(next) == u'}' || text.at(next) == u']')) {
                out += c;
                out += text.at(next);
                i = next;
                break;
            }
            out += c;
            ++depth;
            newline();
            break;
        }
        case u'}':
        case u']':
            // Depth drops before the line break, so the bracket lines up with the line that opened
            // it: {"a":[1]} puts 1 behind 8 blanks, ] behind 4 and } behind none. The check above
            // guarantees paired brackets, so depth cannot go below zero.
            --depth;
            newline();
            out += c;
            break;
        case u',':
            out += c;
            newline();
            break;
        case u':':
            out += u": "_s;
            break;
        case u' ':
        case u'\t':
        case u'\n':
        case u'\r':
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace kivo
