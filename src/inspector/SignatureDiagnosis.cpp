/*
 * Explains why the platform refused a signed request. diagnoseSignature decides from the status
 * and the errcode whether there was a refusal, takes the platform's base string from the answer
 * and checks the clock. Only if the clock gives no reason are the two base strings split and
 * compared, and the first difference found becomes the hint. Along the way a null QString means
 * "not found", which is why the code tests isNull and not isEmpty.
 */
#include "inspector/SignatureDiagnosis.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

QString defaultPort(const QString &scheme)
{
    if (scheme == u"http")
        return u"80"_s;
    if (scheme == u"https")
        return u"443"_s;
    return {};
}

QString shownPort(const DecodedBaseString &base)
{
    // The default is filled in for the message only: https without a port shows 443 marked as
    // default.
    return base.port.isEmpty() ? defaultPort(base.scheme) + u"（默认）"_s : base.port;
}

// Two writings of one value: either side decoded once more gives the other,
// or both decode to the same.
bool sameValueEncodedDifferently(const QString &a, const QString &b)
{
    // "a%2Fb" and "a/b" count as one value, since decoding the first gives the second.
    const QString da = percentDecoded(a);
    const QString db = percentDecoded(b);
    return da == b || a == db || da == db;
}

BaseComparison differ(BaseDifference kind, const QString &name, const QString &expected, const QString &sent,
    const QString &hint)
{
    return BaseComparison { kind, name, expected, sent, hint };
}

// Looks through a JSON value for a member named base_string, depth first.
QString findBaseMember(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // All members of this object are tried before any nested value, so an outer base_string
        // wins over one deeper down.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().compare(u"base_string"_s, Qt::CaseInsensitive) == 0 && it.value().isString())
                return it.value().toString();
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString found = findBaseMember(it.value());
            if (!found.isNull())
                return found;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            const QString found = findBaseMember(item);
            if (!found.isNull())
                return found;
        }
    }
    return {};
}

std::optional<qint64> errcodeOf(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject())
        return std::nullopt;
    // The code may be a number or a string: 15 and "15" give the same result, while text that is
    // no number counts as no errcode.
    const QJsonValue code = document.object().value(u"errcode"_s);
    if (code.isDouble())
        return qint64(code.toDouble());
    if (code.isString()) {
        bool ok = false;
        const qint64 number = code.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

} // namespace

// With a repeated name the first value is returned. An absent name gives null, while a parameter
// written without "=" gives an empty string that is not null.
QString DecodedBaseString::parameter(const QString &name) const
{
    for (const auto &p : parameters) {
        if (p.first == name)
            return p.second;
    }
    return {};
}

bool DecodedBaseString::hasParameter(const QString &name) const
{
    for (const auto &p : parameters) {
        if (p.first == name)
            return true;
    }
    return false;
}

QString percentDecoded(const QString &text)
{
    // Collected as bytes, because one character may span several escapes: "%E4%B8%AD" becomes one
    // character only when the three bytes are read together as UTF-8.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A "%" without two hex digits after it is kept as it is, and "+" is not turned into a
        // space.
        if (c == u'%' && i + 2 < text.size()) {
            const int high = hexValue(text.at(i + 1).unicode());
            const int low = hexValue(text.at(i + 2).unicode());
            if (high >= 0 && low >= 0) {
                bytes.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.append(QString(QChar(c)).toUtf8());
    }
    return QString::fromUtf8(bytes);
}

// valid is set only at the end. An early return leaves it unset, with text and perhaps some parts
// filled in, so callers must check it first.
DecodedBaseString decodeBaseString(const QString &base)
{
    DecodedBaseString d;
    d.text = base;
    // Separators inside the address and the parameters are encoded as "%26", so a well-formed base
    // string has exactly two bare "&".
    const QStringList parts = base.trimmed().split(u'&');
    if (parts.size() != 3)
        return d;
    d.method = parts.at(0);
    const QString address = percentDecoded(parts.at(1));
    const qsizetype schemeEnd = address.indexOf(u"://"_s);
    if (schemeEnd <= 0)
        return d;
    d.scheme = address.left(schemeEnd);
    const qsizetype authorityStart = schemeEnd + 3;
    // An address without a slash after the host gets an empty path.
    qsizetype pathStart = address.indexOf(u'/', authorityStart);
    if (pathStart < 0)
        pathStart = address.size();
    const QString authority = address.mid(authorityStart, pathStart - authorityStart);
    // Colons inside a bracketed IPv6 host are no port separator: "[::1]:8080" splits at index 5.
    // Without "]:" the sum is -1 + 1 = 0, which the test below takes as no port.
    const qsizetype colon
        = authority.startsWith(u'[') ? authority.indexOf(u"]:"_s) + 1 : authority.lastIndexOf(u':');
    if (colon > 0) {
        d.host = authority.left(colon);
        d.port = authority.mid(colon + 1);
    } else {
        d.host = authority;
    }
    d.path = address.mid(pathStart);
    // Decoded once only, so a value keeps its own encoding: "a%3Db%252Fc" gives a with the value
    // "b%2Fc". The comparison needs this to notice differing encodings.
    const QString parameterText = percentDecoded(parts.at(2));
    if (!parameterText.isEmpty()) {
        for (const QString &pair : parameterText.split(u'&')) {
            // Only the first "=" separates; later ones belong to the value.
            const qsizetype eq = pair.indexOf(u'=');
            if (eq < 0)
                d.parameters.append({ pair, QString(u""_s) });
            else
                d.parameters.append({ pair.left(eq), pair.mid(eq + 1) });
        }
    }
    d.valid = true;
    return d;
}

// The checks run from the method through the address to the parameters and stop at the first
// difference. Later checks rely on the earlier ones having passed.
BaseComparison compareBaseStrings(const QString &expectedText, const QString &sentText)
{
    const DecodedBaseString expected = decodeBaseString(expectedText);
    const DecodedBaseString sent = decodeBaseString(sentText);
    // If both are malformed, the hint names the platform's.
    if (!expected.valid || !sent.valid) {
        const QString which = !expected.valid ? u"平台期望的"_s : u"本程序发送的"_s;
        return differ(BaseDifference::Malformed, {}, expectedText, sentText,
            which + u"签名基串不是“方法&地址&参数”的形式，无法比较"_s);
    }
    if (expected.method != sent.method)
        return differ(BaseDifference::Method, u"method"_s, expected.method, sent.method,
            u"请求方法不同：平台按 %1 签名，本程序按 %2 签名"_s.arg(expected.method, sent.method));
    if (expected.scheme != sent.scheme)
        return differ(BaseDifference::Scheme, u"scheme"_s, expected.scheme, sent.scheme,
            u"地址的协议不同：平台为 %1，本程序为 %2"_s.arg(expected.scheme, sent.scheme));
    if (expected.host != sent.host)
        return differ(BaseDifference::Host, u"host"_s, expected.host, sent.host,
            u"地址的主机不同：平台为 %1，本程序为 %2"_s.arg(expected.host, sent.host));
    // Compared as written: an explicit 443 differs from no port at all.
    if (expected.port != sent.port)
        return differ(BaseDifference::Port, u"port"_s, expected.port, sent.port,
            u"地址的端口不同：平台为 %1，本程序为 %2"_s.arg(shownPort(expected), shownPort(sent)));
    if (expected.path != sent.path)
        return differ(BaseDifference::Path, u"path"_s, expected.path, sent.path,
            u"地址的路径不同：平台为 %1，本程序为 %2"_s.arg(expected.path, sent.path));

    // Each of the platform's parameters is paired with one of ours of the same
    // name, the same value first: a name may stand more than once.
    QList<bool> used(sent.parameters.size(), false);
    // A null value pointer accepts any value under that name. The result is an index into
    // sent.parameters, or -1.
    const auto unusedWith = [&](const QString &name, const QString *value) -> qsizetype {
        for (qsizetype j = 0; j < sent.parameters.size(); ++j) {
            if (!used.at(j) && sent.parameters.at(j).first == name
                && (!value || sent.parameters.at(j).second == *value))
                return j;
        }
        return -1;
    };
    QList<bool> paired(expected.parameters.size(), false);
    // Equal pairs are claimed first. With a=1, a=2 expected and a=2, a=3 sent, the two a=2 pair up
    // here and the next loop reports 1 against 3. Pairing by name alone would report 1 against 2.
    for (qsizetype i = 0; i < expected.parameters.size(); ++i) {
        const qsizetype j = unusedWith(expected.parameters.at(i).first, &expected.parameters.at(i).second);
        if (j >= 0)
            used[j] = paired[i] = true;
    }
    for (qsizetype i = 0; i < expected.parameters.size(); ++i) {
        if (paired.at(i))
            continue;
        const auto &[name, value] = expected.parameters.at(i);
        const qsizetype j = unusedWith(name, nullptr);
        if (j < 0)
            return differ(BaseDifference::MissingParameter, name, value, {},
                u"缺少参数 %1：平台签名时有它，本程序签名时没有"_s.arg(name));
        used[j] = true;
        const QString &ours = sent.parameters.at(j).second;
        // Asked before the plain value difference, because the strings are already known to be
        // unequal and this is the narrower explanation.
        if (sameValueEncodedDifferently(value, ours))
            return differ(BaseDifference::ValueEncoding, name, value, ours,
                u"参数 %1 的值编码不同：平台写作 %2，本程序写作 %3"_s.arg(name, value, ours));
        return differ(BaseDifference::Value, name, value, ours,
            u"参数 %1 的值不同：平台为 %2，本程序为 %3"_s.arg(name, value, ours));
    }
    // Reached only when each expected parameter found an equal partner, so whatever is still
    // unused is surplus.
    for (qsizetype j = 0; j < sent.parameters.size(); ++j) {
        if (!used.at(j))
            return differ(BaseDifference::ExtraParameter, sent.parameters.at(j).first, {},
                sent.parameters.at(j).second,
                u"多出参数 %1：本程序签名时有它，平台签名时没有"_s.arg(sent.parameters.at(j).first));
    }
    // Both lists now hold the same pairs, so only their sequence can differ. Names alone are
    // compared here; the message counts from 1.
    for (qsizetype i = 0; i < expected.parameters.size() && i < sent.parameters.size(); ++i) {
        const QString &theirs = expected.parameters.at(i).first;
        const QString &ours = sent.parameters.at(i).first;
        if (theirs != ours)
            return differ(BaseDifference::Order, theirs, theirs, ours,
                u"参数顺序不同：第 %1 个参数平台为 %2，本程序为 %3"_s.arg(i + 1).arg(theirs, ours));
    }
    // Catches what the split hides, such as "%3a" against "%3A" in the address.
    if (expectedText != sentText)
        return differ(BaseDifference::ValueEncoding, {}, expectedText, sentText,
            u"两个签名基串拆开后相同，但写法不同（外层编码不同）"_s);
    return differ(BaseDifference::None, {}, {}, {},
        u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s);
}

QString expectedBaseString(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    // An answer that parses as JSON is settled here: if it has no such member, the result is null
    // and the form reading below is not tried.
    if (!document.isNull()) {
        const QString found = findBaseMember(
            document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
        return found;
    }
    // Form-encoded: the value runs to the next "&" and is percent-decoded; a
    // base string written without encoding still has its three parts.
    const QString text = QString::fromUtf8(answer);
    qsizetype at = -1;
    for (qsizetype from = 0;;) {
        at = text.indexOf(u"base_string="_s, from, Qt::CaseInsensitive);
        if (at < 0)
            return {};
        // The name must stand at the start, after "&" or after white space; a hit inside a longer
        // name is passed over and the search goes on.
        if (at == 0 || text.at(at - 1) == u'&' || text.at(at - 1).isSpace())
            break;
        from = at + 1;
    }
    const QString rest = text.mid(at + 12);
    const qsizetype amp = rest.indexOf(u'&');
    const QString value = percentDecoded(rest.left(amp < 0 ? rest.size() : amp));
    // Two "&" after decoding mean three parts, so the value was encoded as a whole and is now
    // complete.
    if (value.count(u'&') == 2)
        return value;
    // An unencoded base string was cut at its first "&": from "GET&address&a%3D1&x=2" the value is
    // just "GET". The first three raw pieces restore "GET&address&a%3D1", still encoded as
    // decodeBaseString expects.
    const QStringList raw = rest.split(u'&');
    if (raw.size() >= 3) {
        QString third = raw.at(2);
        const qsizetype end = third.indexOf(QRegularExpression(u"\\s"_s));
        if (end >= 0)
            third.truncate(end);
        return raw.at(0) + u'&' + raw.at(1) + u'&' + third;
    }
    return value;
}

SignatureDiagnosis diagnoseSignature(const RequestRecord &record)
{
    SignatureDiagnosis d;
    // Without a complete answer there is nothing to judge, so the empty diagnosis goes back.
    if (!record.finished || record.failed())
        return d;
    const std::optional<qint64> errcode = errcodeOf(record.responseBody);
    // A nonzero errcode counts as a refusal even under a status such as 200; a missing or zero one
    // leaves the decision to the status.
    d.refused = record.status >= 400 || (errcode && *errcode != 0);
    if (record.signing)
        d.sent = record.signing->baseString;
    if (!d.refused)
        return d;
    d.expected = expectedBaseString(record.responseBody);

    // The platform's clock from the answer's Date header, against the
    // timestamp we signed.
    const QString timestamp
        = record.signing ? decodeBaseString(d.sent).parameter(u"oauth_timestamp"_s) : QString();
    const QByteArray date = record.responseHeader("Date");
    if (!timestamp.isEmpty() && !date.isEmpty()) {
        // HTTP dates end in "GMT", which Qt's RFC 2822 reading does not take.
        QString text = QString::fromLatin1(date).trimmed();
        // chopped(3) removes "GMT" but keeps the space before it, which the offset needs.
        if (text.endsWith(u" GMT"_s))
            text = text.chopped(3) + u"+0000"_s;
        const QDateTime platformClock = QDateTime::fromString(text, Qt::RFC2822Date);
        bool ok = false;
        const qint64 ours = timestamp.toLongLong(&ok);
        // The clock may be off in either direction; a difference of exactly the window still
        // passes.
        if (platformClock.isValid() && ok
            && qAbs(platformClock.toSecsSinceEpoch() - ours) > kTimestampWindowSeconds)
            d.timestampOutOfRange = true;
    }
    // Without a base string, an answer about our timestamp: it names the
    // value we sent, or says how it is out.
    const QString answer = QString::fromUtf8(record.responseBody);
    static const QRegularExpression outOfRange(
        u"out of|range|window|expired|behind|ahead|too old|stale|超出|过期|超时|范围"_s,
        QRegularExpression::CaseInsensitiveOption);
    // The word "timestamp" alone is not enough: the answer must also repeat our value or contain
    // one of the range words.
    if (d.expected.isNull() && answer.contains(u"timestamp"_s, Qt::CaseInsensitive)
        && ((!timestamp.isEmpty() && answer.contains(timestamp)) || answer.contains(outOfRange)))
        d.timestampOutOfRange = true;

    // Takes precedence over the comparison, which then stays unset.
    if (d.timestampOutOfRange) {
        d.hint = u"时间戳超出平台允许的范围（前后 %1 秒）：请校准本机的时钟"_s.arg(kTimestampWindowSeconds);
        return d;
    }
    // A comparison needs both strings. A refusal that fits none of these branches keeps an empty
    // hint.
    if (!d.expected.isNull() && !d.sent.isNull()) {
        d.comparison = compareBaseStrings(d.expected, d.sent);
        d.hint = d.comparison->hint;
    } else if (!d.expected.isNull()) {
        d.hint = u"平台给出了它期望的签名基串，但这个请求不是本程序签名的"_s;
    } else if (record.signing && answer.contains(u"signature"_s, Qt::CaseInsensitive)) {
        d.hint = u"应答中没有平台期望的签名基串，无法比较"_s;
    }
    return d;
}

} // namespace kivo
