// SPDX-License-Identifier: MIT
// What the request panel reads out of a request, on inputs the data describes:
// - multipart bodies (built around a boundary from the input, with parts,
//   look-alike delimiters and cuts anywhere): the parts found never claim more
//   bytes than the body has, and stepping over parts by the sizes found gives
//   the same parts as searching for their ends;
// - base strings: one compared with itself is equal (or, when it is no base
//   string, called that), and its decoding never invents parameters that its
//   text does not hold;
// - masks: a token learned from "oauth_token=..." is hidden everywhere in the
//   text, and a secret stays hidden even with tokens shown;
// - a record's pages: a random secret and token (ASCII, "/+=:", CJK), written
//   in random encodings (percent in either hex case, once or twice, "+" for a
//   blank, JSON escapes, "\\u" escapes of any of its characters, base64 and
//   base64url, HTML references, decimal or hexadecimal, of any of its
//   characters) into headers, bodies, answers and the base string, never show
//   on any page or row, the token only with tokens shown; nor does a secret
//   replaced before the record was shown, nor a token an earlier record was
//   handed;
// - JSON indentation: the indented text is the same JSON, and taking its
//   blanks out again gives the original without its blanks.

#include "FuzzSupport.h"

#include "requestlog/RecordText.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestMask.h"
#include "requestlog/RequestRecord.h"
#include "requestlog/SignatureDiagnosis.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUrl>

using kivofuzz::show;

namespace {

QString describe(const QList<kivo::MultipartPart> &parts)
{
    QString out;
    for (const auto &p : parts)
        out += QStringLiteral("[%1|%2|%3|%4]").arg(p.name, p.fileName, p.contentType).arg(p.size);
    return out;
}

void checkMultipart(FuzzedDataProvider &in)
{
    const QByteArray boundary = "b" + kivofuzz::pickBytes(in, 12).toHex().left(10);
    const QByteArray type = "multipart/form-data; boundary=" + boundary;
    QByteArray body = in.ConsumeBool() ? QByteArray() : kivofuzz::pickBytes(in, 8);
    body += "--";
    const int parts = in.ConsumeIntegralInRange<int>(0, 5);
    for (int i = 0; i < parts && in.remaining_bytes() > 0; ++i) {
        if (i > 0)
            body += "\r\n--";
        body += boundary + "\r\nContent-Disposition: form-data; name=\"" + kivofuzz::pickBytes(in, 6) + "\"";
        if (in.ConsumeBool())
            body += "; filename=\"" + kivofuzz::pickBytes(in, 8) + "\"\r\nContent-Type: image/x-png";
        body += "\r\n\r\n";
        QByteArray data = kivofuzz::pickBytes(in, 40);
        if (in.ConsumeBool()) // a delimiter look-alike, whole or cut
            data.insert(in.ConsumeIntegralInRange<qsizetype>(0, data.size()),
                QByteArray("\r\n--" + boundary)
                    .left(in.ConsumeIntegralInRange<qsizetype>(0, boundary.size() + 4)));
        body += data;
    }
    body += "\r\n--" + boundary + "--\r\n";
    if (in.ConsumeBool())
        body.truncate(in.ConsumeIntegralInRange<qsizetype>(0, body.size()));

    const QList<kivo::MultipartPart> found = kivo::multipartParts(body, type);
    qint64 total = 0;
    QList<qint64> sizes;
    for (const auto &p : found) {
        FUZZ_CHECK(p.size >= 0, show(body));
        total += p.size;
        sizes.append(p.size);
    }
    FUZZ_CHECK(total <= body.size(), show(body));
    const QList<kivo::MultipartPart> stepped = kivo::multipartParts(body, type, sizes);
    FUZZ_CHECK(describe(stepped) == describe(found), [&] {
        return show(body) + QStringLiteral("\nsearched ") + describe(found) + QStringLiteral("\nstepped ")
            + describe(stepped);
    });
}

void checkBaseString(FuzzedDataProvider &in)
{
    const QString text = in.ConsumeBool()
        ? QStringLiteral("GET&http%3A%2F%2F") + kivofuzz::pickText(in, 20) + u'&' + kivofuzz::pickText(in, 60)
        : kivofuzz::pickText(in, 80);
    const kivo::DecodedBaseString d = kivo::decodeBaseString(text);
    const kivo::BaseComparison self = kivo::compareBaseStrings(text, text);
    FUZZ_CHECK(
        self.kind == (d.valid ? kivo::BaseDifference::None : kivo::BaseDifference::Malformed), show(text));
    FUZZ_CHECK(!self.hint.contains(u'\n') || !d.valid, show(text));
    if (d.valid) {
        const QString decoded = kivo::percentDecoded(text.trimmed().section(u'&', 2));
        for (const auto &[name, value] : d.parameters)
            FUZZ_CHECK(decoded.contains(name) && decoded.contains(value), show(text));
    }
}

void checkMask(FuzzedDataProvider &in)
{
    QString token;
    const int length = in.ConsumeIntegralInRange<int>(8, 24);
    for (int i = 0; i < length; ++i)
        token += QChar(u"abcdefghijklmnopqrstuvwxyz0123456789"[in.ConsumeIntegralInRange<int>(0, 35)]);
    const QString secret = QStringLiteral("S3cr3t") + token;
    QString text = kivofuzz::pickText(in, 60);
    text.insert(in.ConsumeIntegralInRange<qsizetype>(0, text.size()), token);
    text.insert(in.ConsumeIntegralInRange<qsizetype>(0, text.size()), secret);
    // Last, so nothing splits the pair the token is learned from.
    text.insert(
        in.ConsumeIntegralInRange<qsizetype>(0, text.size()), QStringLiteral("&oauth_token=") + token + u'&');
    const bool showTokens = in.ConsumeBool();
    kivo::RequestMask mask(showTokens);
    mask.addValue(secret, kivo::Sensitivity::Secret);
    mask.learn(text);
    const QString shown = mask.apply(text);
    FUZZ_CHECK(!shown.contains(secret), show(text) + QStringLiteral("\n") + show(shown));
    if (!showTokens)
        FUZZ_CHECK(!shown.contains(token), show(text) + QStringLiteral("\n") + show(shown));
}

// A value drawn from letters, digits, "/+=:", a blank and CJK.
QString pickValue(FuzzedDataProvider &in)
{
    static const QString pool
        = QStringLiteral("abcXYZ0189/+=:/+=: -_.~") + QString::fromUtf8("密钥值令牌微博");
    QString out;
    const int length = in.ConsumeIntegralInRange<int>(8, 20);
    for (int i = 0; i < length; ++i)
        out += pool.at(in.ConsumeIntegralInRange<qsizetype>(0, pool.size() - 1));
    return out;
}

// The encodings written independently of the mask, as the platforms and
// libraries write them.
QString written(FuzzedDataProvider &in, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    const auto lower = [](QString text) {
        static const QRegularExpression escape(QStringLiteral("%[0-9A-F]{2}"));
        for (auto it = escape.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            text.replace(m.capturedStart(), 3, m.captured().toLower());
        }
        return text;
    };
    const QString once = QString::fromLatin1(QUrl::toPercentEncoding(value));
    switch (in.ConsumeIntegralInRange<int>(0, 14)) {
    case 0:
        return value;
    case 1:
        return once;
    case 2:
        return lower(once);
    case 3:
        return QString::fromLatin1(QUrl::toPercentEncoding(once));
    case 4:
        return lower(QString::fromLatin1(QUrl::toPercentEncoding(once)));
    case 5:
        return QString::fromLatin1(QUrl::toPercentEncoding(value, " ")).replace(u' ', u'+');
    case 6:
    case 7: {
        const bool slash = in.ConsumeBool();
        const bool unicode = in.ConsumeBool();
        const bool upper = in.ConsumeBool();
        QString out;
        for (const QChar c : value) {
            if (c == u'/' && slash)
                out += QStringLiteral("\\/");
            else if (unicode && c.unicode() >= 0x80) {
                QString hex = QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
                out += QStringLiteral("\\u") + (upper ? hex.toUpper() : hex);
            } else
                out += c;
        }
        return out;
    }
    case 8:
        return QString::fromLatin1(utf8.toBase64());
    case 9:
        return QString::fromLatin1(
            utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    case 10: // inside a longer base64 text, as in a Basic authorization
        return QString::fromLatin1((kivofuzz::pickBytes(in, 4) + ':' + utf8).toBase64());
    case 11: { // "\u" escapes of any characters, in either hex case
        QString out;
        for (const QChar c : value) {
            if (in.ConsumeBool()) {
                const QString hex = QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
                out += QStringLiteral("\\u") + (in.ConsumeBool() ? hex.toUpper() : hex);
            } else {
                out += c;
            }
        }
        return out;
    }
    case 12: { // HTML references of any characters, decimal or hexadecimal, mixed
        QString out;
        for (const char32_t code : value.toUcs4()) {
            switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                out += QString::fromUcs4(&code, 1);
                break;
            case 1:
                out += QStringLiteral("&#%1;").arg(uint(code));
                break;
            case 2:
                out += QStringLiteral("&#x%1;").arg(uint(code), 0, 16);
                break;
            default:
                out += QStringLiteral("&#X%1;").arg(uint(code), 0, 16).toUpper();
            }
        }
        return out;
    }
    default: {
        const bool hex = in.ConsumeBool();
        QString out;
        for (const char32_t code : value.toUcs4()) {
            if (code < 0x80 && QChar(char16_t(code)).isLetterOrNumber())
                out += QChar(char16_t(code));
            else
                out += hex ? QStringLiteral("&#x%1;").arg(uint(code), 0, 16)
                           : QStringLiteral("&#%1;").arg(uint(code));
        }
        return out;
    }
    }
}

void checkRecordPages(FuzzedDataProvider &in)
{
    const QString secret = pickValue(in);
    const QString token = pickValue(in);
    if (secret.contains(token) || token.contains(secret))
        return;
    // The values of before a change: the secret of the settings at start,
    // replaced since, and a token an earlier record was handed.
    const QString oldSecret = pickValue(in);
    const QString oldToken = pickValue(in);
    const QStringList values { secret, token, oldSecret, oldToken };
    for (const QString &a : values) {
        for (const QString &b : values) {
            if (&a != &b && a.contains(b))
                return;
        }
    }
    kivo::RequestLog log;
    log.holdValues({ { oldSecret, kivo::Sensitivity::Secret } });
    const QByteArray earlier = "http://api.example.com/access_token";
    const quint64 first = log.begin("GET", earlier, {}, nullptr);
    log.answered(
        first, 200, {}, "oauth_token=" + QUrl::toPercentEncoding(oldToken) + "&oauth_token_secret=x");
    log.holdValues({ { secret, kivo::Sensitivity::Secret } });
    QStringList secretForms;
    QStringList tokenForms;
    const auto text = [&](int around) {
        QString out = kivofuzz::pickText(in, around);
        QList<std::pair<qsizetype, qsizetype>> pieces;
        const int count = in.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < count; ++i) {
            const int which = in.ConsumeIntegralInRange<int>(0, 3);
            const bool ofSecret = which % 2 == 0;
            const QString form = written(in, values.at(which));
            (ofSecret ? secretForms : tokenForms) << form;
            // Glued to what is around it, or set apart; never inside an
            // earlier piece, and set apart where the text before it would
            // read as an escape with its first characters, as no JSON or
            // HTML writer leaves it.
            qsizetype at = in.ConsumeIntegralInRange<qsizetype>(0, out.size());
            for (const auto &[from, to] : std::as_const(pieces)) {
                if (at > from && at < to)
                    at = to;
            }
            const QStringView before
                = QStringView(out).mid(std::max<qsizetype>(0, at - 8), std::min<qsizetype>(at, 8));
            const bool glued = in.ConsumeBool() && !before.contains(u'\\') && !before.contains(u'&');
            const QString piece = glued ? form : u' ' + form + u' ';
            for (auto &[from, to] : pieces) {
                if (from >= at) {
                    from += piece.size();
                    to += piece.size();
                }
            }
            pieces.append({ at, at + piece.size() });
            out.insert(at, piece);
        }
        return out;
    };
    kivo::RequestRecord r;
    r.method = "POST";
    r.address = "http://api.example.com/api/t/add?oauth_token=" + QUrl::toPercentEncoding(token)
        + "&q=" + QUrl::toPercentEncoding(text(10));
    r.requestHeaders = { { "Authorization", text(10).toUtf8() }, { "X-Note", text(10).toUtf8() } };
    r.body = text(30).toUtf8();
    r.bodySize = r.body.size();
    r.bodyKept = true;
    r.bodyKind = kivo::isPlainText(r.body) ? kivo::BodyKind::Text : kivo::BodyKind::Binary;
    r.finished = true;
    r.status = 401;
    r.responseHeaders = { { "WWW-Authenticate", text(10).toUtf8() } };
    r.responseBody = text(40).toUtf8();
    r.responseKept = true;
    r.responseSize = r.responseBody.size();
    kivo::SigningDetails s;
    s.baseString = text(20);
    s.signature = QStringLiteral("c2lnbmF0dXJl");
    r.signing = s;

    const bool showTokens = in.ConsumeBool();
    const kivo::RequestMask mask = kivo::maskForRecord(r, log.heldValues(), showTokens);
    const kivo::SignaturePage page = kivo::signaturePage(r, mask);
    const QString shown = kivo::requestPageText(r, mask) + u'\n'
        + kivo::answerPageText(r, mask, in.ConsumeBool()) + u'\n' + page.signedText + u'\n' + page.hint
        + u'\n' + page.expected + u'\n' + page.sent + u'\n' + kivo::recordRow(r, mask).join(u'|');
    const auto report = [&] { return show(secret) + u' ' + show(token) + u'\n' + show(shown); };
    FUZZ_CHECK(!shown.contains(secret) && !shown.contains(oldSecret), report);
    if (!showTokens)
        FUZZ_CHECK(!shown.contains(token) && !shown.contains(oldToken), report);
    for (const QString &form : secretForms + (showTokens ? QStringList() : tokenForms))
        FUZZ_CHECK(!shown.contains(form), [&] { return show(form) + u'\n' + report(); });
}

// Walks strings the way indentedJson does, on purpose: an independent second
// reading of the text for the indentation to be checked against.
QString withoutBlanks(const QString &json)
{
    QString out;
    bool inString = false;
    bool escaped = false;
    for (const QChar c : json) {
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"')
            inString = true;
        if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\t')
            out += c;
    }
    return out;
}

void checkIndent(FuzzedDataProvider &in)
{
    const std::string bytes = in.ConsumeRandomLengthString(200);
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    QJsonParseError error;
    const QJsonDocument original = QJsonDocument::fromJson(text.toUtf8(), &error);
    const QString indented = kivo::indentedJson(text);
    FUZZ_CHECK(indented.isNull() == (error.error != QJsonParseError::NoError), show(text));
    if (indented.isNull())
        return;
    FUZZ_CHECK(QJsonDocument::fromJson(indented.toUtf8()) == original, show(text) + u'\n' + show(indented));
    FUZZ_CHECK(withoutBlanks(indented) == withoutBlanks(text), show(text) + u'\n' + show(indented));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        checkMultipart(in);
        break;
    case 1:
        checkBaseString(in);
        break;
    case 2:
        checkMask(in);
        break;
    case 3:
        checkRecordPages(in);
        break;
    default:
        checkIndent(in);
    }
    return 0;
}
