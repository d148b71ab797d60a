// SPDX-License-Identifier: MIT
#include "requestlog/SignatureDiagnosis.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Gives a hex digit's value, 0 to 15, in either letter case, and -1 for anything else.
// percentDecoded relies on the negative result to tell a real escape from a stray percent sign.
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

// The empty result for other schemes means "no default known", and compareBaseStrings tests for it
// before it speaks of a default port. The match is exact, so a scheme in capitals gets no default
// either.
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
    return base.port.isEmpty() ? defaultPort(base.scheme) + u"（默认）"_s : base.port;
}

// A value with every layer of encoding undone: "%XX" (up to three times over)
// and "+", the form encoding's blank.
QString plainValue(QString value)
{
    for (int layer = 0; layer < 3; ++layer) {
        // Blanks are restored before each decoding pass, so a plus that only surfaces from "%2B"
        // is read as a blank one pass later. "a%2520b" goes to "a%20b", then to "a b", and the
        // third pass changes nothing and ends the loop.
        value.replace(u'+', u' ');
        const QString decoded = percentDecoded(value);
        if (decoded == value)
            break;
        value = decoded;
    }
    return value;
}

// Two writings of one value: "a+b", "a%20b" and "a%2520b" are all "a b".
bool sameValueEncodedDifferently(const QString &a, const QString &b)
{
    return plainValue(a) == plainValue(b);
}

// A value with its "%XX" layers undone, "+" kept as a plus.
QString literalValue(QString value)
{
    // Same peeling as in plainValue but without touching "+": "a%2Bb" ends as "a+b" here, where
    // plainValue gives "a b". plusStandsForBlank lives on that difference.
    for (int layer = 0; layer < 3; ++layer) {
        const QString decoded = percentDecoded(value);
        if (decoded == value)
            break;
        value = decoded;
    }
    return value;
}

// The two are one value only when a "+" of one side is read as the blank the
// other side writes: a literal plus on both sides is no blank.
bool plusStandsForBlank(const QString &a, const QString &b)
{
    const QString plainA = literalValue(a);
    const QString plainB = literalValue(b);
    // Equal literals mean the two sides differ only in how often they were percent-encoded, as
    // "a%20b" and "a%2520b" do, so no plus is to blame. "a+b" against "a%20b" gives "a+b" and "a
    // b" and passes on to the test below.
    if (plainA == plainB)
        return false;
    return (plainA.contains(u'+') && plainB.contains(u' '))
        || (plainB.contains(u'+') && plainA.contains(u' '));
}

BaseComparison differ(BaseDifference kind, const QString &name, const QString &expected, const QString &sent,
    const QString &hint)
{
    return BaseComparison { kind, name, expected, sent, hint };
}

// Reads errcode from the top level of a JSON object only, as a number or as a string holding one,
// such as "40001". Nothing is returned for malformed JSON, an array, or text that is no number, so
// callers can tell "no code" from code 0.
std::optional<qint64> errcodeOf(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject())
        return std::nullopt;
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

// Returns the first value when a name stands more than once. An absent name and an empty value
// both come back empty; hasParameter tells them apart.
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

// Undoes exactly one layer: "%2520" becomes "%20", not a blank. Callers that want more layers loop
// until the text stops changing.
QString percentDecoded(const QString &text)
{
    // Bytes are gathered first and read as UTF-8 only at the end, because one character may be
    // spread over several escapes: "%E4%BD%A0" is three bytes but the single character 你. Decoding
    // each escape by itself would break it.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // An escape needs two more characters and both must be hex digits. Otherwise the percent
        // sign is kept as it stands, so "100%" and "%zz" come through unchanged.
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

// Splits "method&address&parameters" into its fields. valid is set only at the very end, so each
// early return hands back a result that may be partly filled but is not marked valid; check valid
// before using the other fields.
DecodedBaseString decodeBaseString(const QString &base)
{
    DecodedBaseString d;
    d.text = base;
    // Exactly three parts are required because the ampersands inside the address and the
    // parameters are still encoded at this point. Decoding before splitting would turn the "%26"
    // between parameters into further separators.
    const QStringList parts = base.trimmed().split(u'&');
    if (parts.size() != 3)
        return d;
    d.method = parts.at(0);
    const QString address = percentDecoded(parts.at(1));
    const qsizetype schemeEnd = address.indexOf(u"://"_s);
    // Refuses an address with no "://" as well as one that starts with it, which would leave the
    // scheme empty.
    if (schemeEnd <= 0)
        return d;
    d.scheme = address.left(schemeEnd);
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype pathStart = address.indexOf(u'/', authorityStart);
    if (pathStart < 0)
        pathStart = address.size();
    const QString authority = address.mid(authorityStart, pathStart - authorityStart);
    // A bracketed IPv6 host has colons of its own, so the port's colon is the one right after "]".
    // For "[::1]:8080" the search finds 4 and the sum is 5, the colon's index; without a port it
    // is -1 + 1 = 0, which the test below takes as "no port".
    const qsizetype colon
        = authority.startsWith(u'[') ? authority.indexOf(u"]:"_s) + 1 : authority.lastIndexOf(u':');
    if (colon > 0) {
        d.host = authority.left(colon);
        d.port = authority.mid(colon + 1);
    } else {
        d.host = authority;
    }
    d.path = address.mid(pathStart);
    // Only the outer layer comes off here. A signed value is encoded once by itself and again with
    // the whole list, so "a%3Db%2520c" becomes "a=b%20c" and the value stays "b%20c". That
    // leftover layer is what lets compareBaseStrings report a difference in encoding.
    const QString parameterText = percentDecoded(parts.at(2));
    // Splitting an empty text would still yield one empty piece, and with it a nameless parameter
    // that nobody signed.
    if (!parameterText.isEmpty()) {
        for (const QString &pair : parameterText.split(u'&')) {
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

// Reports the first difference only, going from left to right through the base string: method,
// scheme, host, port, path, then the parameters. Later checks lean on the earlier ones having
// passed, so their order matters. All comparisons are exact, letter case included.
BaseComparison compareBaseStrings(const QString &expectedText, const QString &sentText)
{
    const DecodedBaseString expected = decodeBaseString(expectedText);
    const DecodedBaseString sent = decodeBaseString(sentText);
    // Peeling is tried only when our own string can be read; otherwise there would be nothing to
    // compare the result with.
    if (!expected.valid && sent.valid) {
        // A base string encoded once or twice more is still the platform's.
        QString layer = expectedText;
        for (int extra = 0; extra < 2; ++extra) {
            const QString decoded = percentDecoded(layer);
            if (decoded == layer)
                break;
            layer = decoded;
            if (decodeBaseString(layer).valid) {
                // The recursion goes one level deep at most: layer has just proved valid, so the
                // inner call skips this branch. Its result then holds the peeled text as the
                // platform's side, and the hint says how many layers came off.
                BaseComparison c = compareBaseStrings(layer, sentText);
                c.hint = u"平台的签名基串多编码了 %1 层，解开后比较：%2"_s.arg(extra + 1).arg(c.hint);
                return c;
            }
        }
    }
    // When neither side can be read, the platform's string is the one named in the hint.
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
    if (expected.port != sent.port) {
        // The signing rules drop a default port: whichever side kept it wrote it against them.
        const QString standard = defaultPort(sent.scheme);
        QString hint = u"地址的端口不同：平台为 %1，本程序为 %2"_s.arg(shownPort(expected), shownPort(sent));
        // With https, "443" from the platform against no port from us means the platform kept the
        // default. The reverse case is the next branch, and two real ports such as 8080 and 8443
        // keep the general hint.
        if (!standard.isEmpty() && expected.port == standard && sent.port.isEmpty())
            hint
                = u"平台的签名基串保留了默认端口 :%1，签名规则要去掉默认端口（本程序已去掉）"_s.arg(standard);
        else if (!standard.isEmpty() && sent.port == standard && expected.port.isEmpty())
            hint
                = u"本程序的签名基串保留了默认端口 :%1，签名规则要去掉默认端口（平台已去掉）"_s.arg(standard);
        return differ(BaseDifference::Port, u"port"_s, expected.port, sent.port, hint);
    }
    if (expected.path != sent.path)
        return differ(BaseDifference::Path, u"path"_s, expected.path, sent.path,
            u"地址的路径不同：平台为 %1，本程序为 %2"_s.arg(expected.path, sent.path));

    // Each of the platform's parameters is paired with one of ours of the same
    // name, the same value first: a name may stand more than once.
    QList<bool> used(sent.parameters.size(), false);
    // Finds the first of our parameters with this name that has no partner yet, or -1. A null
    // value pointer means that any value will do. It sees used by reference, so marks set between
    // calls count at once.
    const auto unusedWith = [&](const QString &name, const QString *value) -> qsizetype {
        for (qsizetype j = 0; j < sent.parameters.size(); ++j) {
            if (!used.at(j) && sent.parameters.at(j).first == name
                && (!value || sent.parameters.at(j).second == *value))
                return j;
        }
        return -1;
    };
    QList<bool> paired(expected.parameters.size(), false);
    // Exact matches are taken out before any leftovers are paired. With a=1, a=2 from the platform
    // and a=2, a=3 from us, the two a=2 find each other and the report is 1 against 3. Pairing by
    // name alone would have reported 1 against 2.
    for (qsizetype i = 0; i < expected.parameters.size(); ++i) {
        const qsizetype j = unusedWith(expected.parameters.at(i).first, &expected.parameters.at(i).second);
        if (j >= 0)
            used[j] = paired[i] = true;
    }
    for (qsizetype i = 0; i < expected.parameters.size(); ++i) {
        if (paired.at(i))
            continue;
        // The first parameter without an exact match decides the result: absent on our side, the
        // same value in another writing, or another value. Encoding is tested before the value, as
        // it points to a different mistake.
        const auto &[name, value] = expected.parameters.at(i);
        const qsizetype j = unusedWith(name, nullptr);
        if (j < 0)
            return differ(BaseDifference::MissingParameter, name, value, {},
                u"缺少参数 %1：平台签名时有它，本程序签名时没有"_s.arg(name));
        used[j] = true;
        const QString &ours = sent.parameters.at(j).second;
        if (sameValueEncodedDifferently(value, ours)) {
            QString hint = u"参数 %1 的值编码不同：平台写作 %2，本程序写作 %3"_s.arg(name, value, ours);
            if (plusStandsForBlank(value, ours))
                hint += u"（同一个值：“+” 是表单里空格的写法，签名基串里空格写作 %20）"_s;
            return differ(BaseDifference::ValueEncoding, name, value, ours, hint);
        }
        return differ(BaseDifference::Value, name, value, ours,
            u"参数 %1 的值不同：平台为 %2，本程序为 %3"_s.arg(name, value, ours));
    }
    // Each of the platform's parameters has an exact partner by now, so whatever is still unused
    // on our side is surplus.
    for (qsizetype j = 0; j < sent.parameters.size(); ++j) {
        if (!used.at(j))
            return differ(BaseDifference::ExtraParameter, sent.parameters.at(j).first, {},
                sent.parameters.at(j).second,
                u"多出参数 %1：本程序签名时有它，平台签名时没有"_s.arg(sent.parameters.at(j).first));
    }
    // Both lists now hold the same pairs and are equally long, so a name in another place is a
    // matter of order. For a, b against b, a the hint names position 1, counted from one.
    for (qsizetype i = 0; i < expected.parameters.size() && i < sent.parameters.size(); ++i) {
        const QString &theirs = expected.parameters.at(i).first;
        const QString &ours = sent.parameters.at(i).first;
        if (theirs != ours)
            return differ(BaseDifference::Order, theirs, theirs, ours,
                u"参数顺序不同：第 %1 个参数平台为 %2，本程序为 %3"_s.arg(i + 1).arg(theirs, ours));
    }
    // Catches what decoding hides, such as "%2f" against "%2F" in the address, or blanks around
    // the whole string. The signature covers the raw text, so such a difference still changes it.
    // No single parameter is at fault, hence the empty name and the two full texts.
    if (expectedText != sentText)
        return differ(BaseDifference::ValueEncoding, {}, expectedText, sentText,
            u"两个签名基串拆开后相同，但写法不同（外层编码不同）"_s);
    // "No difference" still carries a hint: with the same text signed on both sides, only the key
    // can make the signatures differ. diagnoseSignature shows this sentence as its advice.
    return differ(BaseDifference::None, {}, {}, {},
        u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s);
}

namespace {

// The names under which platforms return the base string they signed.
bool isBaseStringName(const QString &name)
{
    // Separators and letter case are evened out first, so "Signature-Base-String" and "signature
    // base string" both become "signature_base_string". Entries in the list below must therefore
    // be lower case with underscores.
    QString n = name.toLower();
    for (QChar &c : n) {
        if (c == u'-' || c == u' ' || c == u'.')
            c = u'_';
    }
    static const QStringList names { u"base_string"_s, u"basestring"_s, u"signature_base"_s,
        u"signaturebasestring"_s, u"sig_base_string"_s, u"expected_base"_s, u"expectedbase"_s };
    // The suffix test lets in prefixed names such as "oauth_signature_base_string". The last test
    // takes in joined forms such as "expectedBaseString", which is "expectedbasestring" by now.
    return names.contains(n) || n.endsWith(u"signature_base_string"_s)
        || (n.startsWith(u"expected"_s) && n.contains(u"base"_s));
}

bool isBaseString(const QString &text)
{
    // The blank test is needed because decodeBaseString trims the ends and accepts blanks within
    // the parts. Without it, a stretch of prose with two ampersands and an address in the middle
    // could pass.
    return decodeBaseString(text).valid && !text.contains(QRegularExpression(u"\\s"_s));
}

// Depth first: the first string member whose name passes.
QString findMember(const QJsonValue &value, const std::function<bool(const QString &)> &wanted)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // An object's own strings are tried before anything nested in it, so an outer "message"
        // wins over one inside a detail object. QJsonObject iterates in key order, not in the
        // order of the answer's text.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.value().isString() && wanted(it.key()))
                return it.value().toString();
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString found = findMember(it.value(), wanted);
            if (!found.isNull())
                return found;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            const QString found = findMember(item, wanted);
            if (!found.isNull())
                return found;
        }
    }
    return {};
}

// Every string in a JSON value but the base strings: the refusal's own words.
void collectWords(const QJsonValue &value, QStringList &words)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // A base string member is left out with everything below it. Its text is full of words
        // such as oauth_timestamp, which would be mistaken for the platform's complaint.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!isBaseStringName(it.key()))
                collectWords(it.value(), words);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectWords(item, words);
    } else if (value.isString()) {
        words.append(value.toString());
    }
}

// HTML as the text it shows: tags dropped, character references read.
QString visibleText(QString text)
{
    if (!text.contains(u'<') && !text.contains(u'&'))
        return text;
    // Tags go before references are read. In the other order "&lt;b&gt;" would turn into "<b>" and
    // then be dropped as a tag, though the page shows it as text. The blank put in place of a tag
    // keeps words from neighbouring cells apart.
    static const QRegularExpression tag(u"<[^>]*>"_s);
    text.replace(tag, u" "_s);
    static const QRegularExpression reference(
        u"&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos|nbsp);"_s);
    QString out;
    qsizetype last = 0;
    // One pass from left to right builds a new text, so the result of a reference is not read
    // again: "&amp;lt;" gives "&lt;", as a browser shows it. References the pattern does not know
    // are copied unchanged.
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x"_s, Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                            : name.mid(1).toUInt(&ok, 10);
            // Zero, values above the Unicode range and lone surrogates are no characters, so such
            // a reference leaves nothing in the output.
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else {
            static const QHash<QString, QString> named { { u"amp"_s, u"&"_s }, { u"lt"_s, u"<"_s },
                { u"gt"_s, u">"_s }, { u"quot"_s, u"\""_s }, { u"apos"_s, u"'"_s }, { u"nbsp"_s, u" "_s } };
            out += named.value(name);
        }
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// name=value pairs of a form body or of text; a base string written without
// encoding keeps its three parts.
QString baseStringFromPairs(const QString &text)
{
    // The look-behind makes a match start at the beginning of a name, so the tail of a longer name
    // or of an escape is not taken for a name of its own.
    static const QRegularExpression pair(u"(?<![A-Za-z0-9_.\\-%])([A-Za-z][A-Za-z0-9_.\\-]*)="_s);
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!isBaseStringName(m.captured(1)))
            continue;
        const QString rest = text.mid(m.capturedEnd());
        static const QRegularExpression end(u"[&\\s\"'<>]"_s);
        const qsizetype stop = rest.indexOf(end);
        // The usual case: the value is encoded as a form field, ends at the next separator, and
        // one decoding gives the base string.
        const QString value = percentDecoded(rest.left(stop < 0 ? rest.size() : stop));
        if (isBaseString(value))
            return value;
        // Written without encoding, the base string's own ampersands end the value too early,
        // leaving only "GET". Its first three parts are put together again, any form fields behind
        // them are dropped, and the third part is cut at a blank where running text goes on.
        const QStringList raw = rest.split(u'&');
        if (raw.size() >= 3) {
            QString third = raw.at(2);
            static const QRegularExpression blank(u"\\s"_s);
            const qsizetype cut = third.indexOf(blank);
            if (cut >= 0)
                third.truncate(cut);
            const QString joined = raw.at(0) + u'&' + raw.at(1) + u'&' + third;
            if (isBaseString(joined))
                return joined;
        }
        // The first field with a fitting name settles the search even if its value is not readable
        // as a base string. A value encoded more than once also leaves here, and
        // compareBaseStrings peels the remaining layers.
        return value;
    }
    return {};
}

// "Expected signature base string: POST&..." in running text.
QString baseStringFromWords(const QString &text)
{
    static const QRegularExpression said(u"base[\\s_-]*string[^:：=\\n]{0,40}?[:：]\\s*[\"'“]?(\\S+)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Unlike the search by name, this one hands back only text that reads as a base string, and it
    // moves on to the next mention otherwise. Prose is too loose to trust the wording alone.
    for (auto it = said.globalMatch(text); it.hasNext();) {
        QString value = it.next().captured(1);
        // The match runs up to the next blank and so takes in the sentence's punctuation. Of a
        // value ending in a quote and a full stop, the stop goes first and then the quote.
        while (!value.isEmpty() && QStringLiteral(".,;:'\"”)]").contains(value.back()))
            value.chop(1);
        if (isBaseString(value))
            return value;
        if (isBaseString(percentDecoded(value)))
            return percentDecoded(value);
    }
    return {};
}

// The parameters of every OAuth challenge among the headers, values decoded.
QList<QPair<QString, QString>> challengeParameters(const HeaderList &headers)
{
    QList<QPair<QString, QString>> out;
    static const QRegularExpression scheme(
        u"(?:^|[\\s,])oauth(?:\\s+|$)"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression parameter(
        u"([A-Za-z0-9_.\\-]+)\\s*=\\s*(?:\"((?:[^\"\\\\]|\\\\.)*)\"|([^,\\s]*))"_s);
    for (const auto &[name, value] : headers) {
        if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) != 0)
            continue;
        const QString text = QString::fromUtf8(value);
        const auto at = scheme.match(text);
        if (!at.hasMatch())
            continue;
        // Reading starts behind the word OAuth, so the parameters of a scheme listed before it in
        // the same header, such as a Basic realm, are not picked up.
        for (auto it = parameter.globalMatch(text, at.capturedEnd()); it.hasNext();) {
            const auto m = it.next();
            // Group 2 is the quoted form and group 3 the bare one. Both are empty for name="", and
            // the empty quoted value is then taken. Backslash escapes are undone before the
            // percent layer, in the reverse order of writing.
            QString v = m.capturedLength(2) > 0 || m.captured(3).isEmpty() ? m.captured(2) : m.captured(3);
            static const QRegularExpression escaped(u"\\\\(.)"_s);
            v.replace(escaped, u"\\1"_s);
            out.append({ m.captured(1), percentDecoded(v) });
        }
    }
    return out;
}

const QStringList &problemNames()
{
    static const QStringList names { u"oauth_problem"_s, u"oauth_problem_advice"_s,
        u"oauth_acceptable_timestamps"_s, u"oauth_parameters_absent"_s, u"oauth_parameters_rejected"_s,
        u"oauth_acceptable_versions"_s };
    return names;
}

// The first non-empty value stays, so the order of the calls is the order of trust: readRefusal
// offers the body first and the challenge headers after it. Names it does not know are ignored,
// and a value of blanks alone leaves the field open for a later source.
void setProblemField(PlatformRefusal &r, const QString &name, const QString &value)
{
    QString *field = nullptr;
    if (name == u"oauth_problem")
        field = &r.problem;
    else if (name == u"oauth_problem_advice")
        field = &r.advice;
    else if (name == u"oauth_acceptable_timestamps")
        field = &r.acceptableTimestamps;
    else if (name == u"oauth_parameters_absent")
        field = &r.parametersAbsent;
    else if (name == u"oauth_parameters_rejected")
        field = &r.parametersRejected;
    else if (name == u"oauth_acceptable_versions")
        field = &r.acceptableVersions;
    if (field && field->isEmpty())
        *field = value.trimmed();
}

// The refusal's own words give the timestamp as the cause; a base string or
// an address that merely carries oauth_timestamp says nothing, and a clause
// that clears the timestamp ("timestamp and nonce were accepted", "within the
// allowed window") names nothing.
bool wordsNameTimestamp(const QString &words)
{
    QStringList kept;
    static const QRegularExpression blanks(u"\\s+"_s);
    for (const QString &word : words.split(blanks, Qt::SkipEmptyParts)) {
        if (!word.contains(u'%') && !word.contains(u'&'))
            kept.append(word);
    }
    // ASCII punctuation ends a clause only before a blank or at the end, so "1.0" and "10:30" stay
    // whole, while full-width marks end one anywhere. Splitting matters: in "timestamp accepted,
    // but signature expired" the complaint must not reach back to the timestamp.
    static const QRegularExpression clauseEnd(
        u"[,;.!?:，。；！？：]\\s|[，。；！？：]|[,;.!?:]$|\\s(?:but|while|whereas|however)\\s|但|而"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cause(
        u"timestamp.{0,60}?(out of|range|window|expired|behind|ahead|too old|too new|too far|stale|"
        u"refused|rejected|skew|not within|in the future|in the past)"
        u"|(expired|invalid|stale|refused|rejected|bad|old)\\s+(oauth_)?timestamp"
        u"|时间戳.{0,20}(超出|过期|无效|错误|不在|超时)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // A clearing word counts unless negated itself ("not within", "not valid").
    static const QRegularExpression clears(
        u"(?<!not )(?<!n't )(?<!not been )\\b(accepted|within|valid|fine|ok|okay|correct|in range)\\b"
        u"|时间戳.{0,10}(正常|有效|通过|已接受|没有问题|在允许的?范围内)"_s,
        QRegularExpression::CaseInsensitiveOption);
    for (const QString &clause : kept.join(u' ').split(clauseEnd, Qt::SkipEmptyParts)) {
        if (!clause.contains(u"timestamp"_s, Qt::CaseInsensitive) && !clause.contains(u"时间戳"_s))
            continue;
        // "时间戳不在允许范围内" contains the clearing phrase "在允许范围内", so a clause with "不在" is never
        // counted as cleared. In English the look-behinds do this work: "timestamp is not within
        // the window" is not cleared, and the cause pattern then matches it.
        const bool cleared = clause.contains(clears) && !clause.contains(u"不在"_s);
        if (!cleared && clause.contains(cause))
            return true;
    }
    return false;
}

// The names refusals give the platform's own words, the most telling first.
const QStringList &messageNames()
{
    static const QStringList names { u"error_description"_s, u"msg"_s, u"message"_s, u"errmsg"_s,
        u"error_msg"_s, u"error_message"_s, u"oauth_problem_advice"_s, u"error"_s };
    return names;
}

std::optional<qint64> formErrcode(const QString &text)
{
    // The pair must fill a whole field of a form body, bounded by "&" or the ends of the text, so
    // an errcode mentioned in a sentence is not taken for one.
    static const QRegularExpression pair(u"(?:^|&)errcode=(-?[0-9]+)(?:&|$)"_s);
    const auto m = pair.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

} // namespace

// Reads a refusal from the body first, as JSON or else as text, HTML or a form, and then fills the
// gaps from the OAuth challenge headers. Fields are set only while empty, so moving a step changes
// which source wins. The result describes what was found; isRefusal decides whether it amounts to
// a refusal.
PlatformRefusal readRefusal(const QByteArray &answer, const HeaderList &headers)
{
    PlatformRefusal r;
    const QList<QPair<QString, QString>> challenge = challengeParameters(headers);
    QString words;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    if (error.error == QJsonParseError::NoError && !document.isNull()) {
        const QJsonValue root
            = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        r.expected = findMember(root, isBaseStringName);
        for (const QString &name : problemNames())
            setProblemField(r, name, findMember(root, [&](const QString &key) { return key == name; }));
        QStringList strings;
        collectWords(root, strings);
        words = strings.join(u'\n');
        // A member with a telling name outranks a base string quoted in a sentence; the words are
        // searched only when there was no such member.
        if (r.expected.isNull())
            r.expected = baseStringFromWords(words);
        for (const QString &name : messageNames()) {
            if (r.message.isEmpty())
                r.message = findMember(root, [&](const QString &key) { return key == name; }).trimmed();
        }
        const std::optional<qint64> code = errcodeOf(answer);
        // Code 0 is how such answers report success, so it does not count as an error code.
        r.hasErrcode = code && *code != 0;
    } else {
        words = visibleText(QString::fromUtf8(answer));
        r.expected = baseStringFromPairs(words);
        if (r.expected.isNull())
            r.expected = baseStringFromWords(words);
        static const QRegularExpression problemPair(
            u"(?<![A-Za-z0-9_])(oauth_[a-z_]+)\\s*=\\s*(?:\"([^\"]*)\"|([^&\\s,\"<>]*))"_s);
        for (auto it = problemPair.globalMatch(words); it.hasNext();) {
            const auto m = it.next();
            QString value = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
            // The plus is turned into a blank before the percent layer is undone: "a%2Bb+c"
            // becomes "a%2Bb c" and then "a+b c". The other way round, the real plus would be
            // lost.
            setProblemField(r, m.captured(1), percentDecoded(value.replace(u'+', u' ')));
        }
        // A form answer's own words: msg=..., error_description=...
        for (const QString &name : messageNames()) {
            const QRegularExpression messagePair(u"(?:^|&)"_s + name + u"=([^&]*)"_s);
            const auto m = messagePair.match(words.trimmed());
            if (r.message.isEmpty() && m.hasMatch())
                r.message = percentDecoded(m.captured(1).replace(u'+', u' ')).trimmed();
        }
        const std::optional<qint64> code = formErrcode(words);
        r.hasErrcode = code && *code != 0;
    }
    // The headers come last and fill only what the body left open, except that a message from the
    // challenge goes before the advice used as the last resort below.
    for (const auto &[name, value] : challenge) {
        if (r.expected.isNull() && isBaseStringName(name))
            r.expected = value;
        setProblemField(r, name, value);
        if (r.message.isEmpty() && (name == u"error_description" || name == u"error"))
            r.message = value.trimmed();
    }
    if (r.message.isEmpty())
        r.message = r.advice;
    for (const auto &[name, value] : headers) {
        if (name.compare("Retry-After", Qt::CaseInsensitive) == 0 && r.retryAfter.isEmpty())
            r.retryAfter = QString::fromLatin1(value).trimmed();
    }
    // The advice is tested separately because it may come from a header, and words holds only the
    // body's text.
    r.namesTimestamp
        = r.problem == u"timestamp_refused" || wordsNameTimestamp(words) || wordsNameTimestamp(r.advice);
    return r;
}

QString expectedBaseString(const QByteArray &answer, const HeaderList &headers)
{
    return readRefusal(answer, headers).expected;
}

// Returns the moments as seconds since 1970, in header order, so they can be set directly against
// an oauth_timestamp. Dates that cannot be read are left out, and an empty list means the
// platform's clock is unknown.
QList<qint64> answerDates(const HeaderList &headers)
{
    QList<qint64> out;
    static const QRegularExpression date(
        u"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} (?:GMT|[+-]\\d{4})"_s);
    for (const auto &[name, value] : headers) {
        if (name.compare("Date", Qt::CaseInsensitive) != 0)
            continue;
        // Two Date headers may arrive joined into one value.
        for (auto it = date.globalMatch(QString::fromLatin1(value)); it.hasNext();) {
            QString text = it.next().captured();
            // HTTP dates end in "GMT", which Qt's RFC 2822 reading does not take.
            if (text.endsWith(u" GMT"_s))
                text = text.chopped(3) + u"+0000"_s;
            const QDateTime moment = QDateTime::fromString(text, Qt::RFC2822Date);
            if (moment.isValid())
                out.append(moment.toSecsSinceEpoch());
        }
    }
    return out;
}

QString problemHint(const PlatformRefusal &r, const QString &ourTimestamp)
{
    const QString &p = r.problem;
    const auto named = [](const QString &list) {
        return list.isEmpty() ? u"平台没有说明是哪些"_s : QString(list).replace(u'&', u"、"_s);
    };
    QString hint;
    if (p == u"signature_invalid") {
        hint = u"签名无效（signature_invalid）：请核对 App_Secret、令牌密钥（secret）和参数的编码"_s;
    } else if (p == u"timestamp_refused") {
        hint = u"时间戳被拒绝（timestamp_refused）：请校准本机的时钟"_s;
        // The window is written "from-to", both in seconds. With 1000-1600, a timestamp of 1900 is
        // 300 off, one of 900 is 100 off, and one inside gives 0. If any of the three numbers
        // cannot be read, the general hint set above stays.
        const QStringList window = r.acceptableTimestamps.split(u'-');
        bool okA = false, okB = false, okOurs = false;
        const qint64 a = window.size() == 2 ? window.at(0).trimmed().toLongLong(&okA) : 0;
        const qint64 b = window.size() == 2 ? window.at(1).trimmed().toLongLong(&okB) : 0;
        const qint64 ours = ourTimestamp.toLongLong(&okOurs);
        if (okA && okB && okOurs) {
            const qint64 off = ours < a ? a - ours : (ours > b ? ours - b : 0);
            hint = u"时间戳被拒绝（timestamp_refused）：平台接受 %1 到 %2，本程序的时间戳为 %3，相差 %4 秒；"
                   u"请校准本机的时钟"_s.arg(a)
                       .arg(b)
                       .arg(ours)
                       .arg(off);
        }
    } else if (p == u"nonce_used") {
        hint = u"随机串已用过（nonce_used）：每个请求都要新的 oauth_nonce，原样重发签过名的请求会被拒绝"_s;
    } else if (p == u"token_expired") {
        hint = u"令牌已过期（token_expired）：请重新授权，取得新的令牌"_s;
    } else if (p == u"token_rejected") {
        hint = u"令牌被拒绝（token_rejected）：令牌不对，或不属于这个 App_Key；请重新授权"_s;
    } else if (p == u"token_revoked") {
        hint = u"令牌已被撤销（token_revoked）：用户取消了授权；请重新授权"_s;
    } else if (p == u"consumer_key_unknown") {
        hint = u"平台不认识这个 App_Key（consumer_key_unknown）：请核对 App_Key"_s;
    } else if (p == u"consumer_key_rejected") {
        hint = u"App_Key 被拒绝（consumer_key_rejected）：应用可能被停用，或不能使用这个接口"_s;
    } else if (p == u"parameter_absent") {
        hint = u"缺少参数（parameter_absent）：%1"_s.arg(named(r.parametersAbsent));
    } else if (p == u"parameter_rejected") {
        hint = u"参数被拒绝（parameter_rejected）：%1"_s.arg(named(r.parametersRejected));
    } else if (p == u"signature_method_rejected") {
        hint = u"签名方法被拒绝（signature_method_rejected）：平台不接受 HMAC-SHA1"_s;
    } else if (p == u"version_rejected") {
        hint = u"OAuth 版本被拒绝（version_rejected）：平台不接受这个 oauth_version"_s;
        if (!r.acceptableVersions.isEmpty())
            hint += u"；平台接受的版本：%1"_s.arg(r.acceptableVersions);
    } else if (p == u"permission_denied") {
        hint = u"没有权限（permission_denied）：令牌没有这个接口的权限，或用户拒绝了授权"_s;
    } else if (p == u"verifier_invalid") {
        hint = u"授权码无效（verifier_invalid）：请重新授权，填入新的授权码（verifier）"_s;
    } else if (!p.isEmpty()) {
        // A problem code without a text of its own is shown as the platform sent it. Without any
        // code the hint stays empty, and then the advice is not added either.
        hint = u"平台报告的问题：%1"_s.arg(p);
    }
    if (!hint.isEmpty() && !r.advice.isEmpty())
        hint += u"；平台的说明：%1"_s.arg(r.advice);
    hint.replace(u'\n', u' ');
    return hint;
}

// The status alone is not enough: some platforms answer 200 and put the error in the body. A
// non-zero errcode, a named problem or a returned base string each count as a refusal.
bool isRefusal(int status, const PlatformRefusal &refusal)
{
    return status >= 400 || refusal.hasErrcode || !refusal.problem.isEmpty() || !refusal.expected.isEmpty();
}

bool failedOrRefused(const RequestRecord &record)
{
    // A failed request counts at once, without looking at a body. An unfinished one is not judged
    // yet. For the rest the answer is parsed anew on each call, which is worth knowing before
    // calling this for a long list.
    if (record.failed())
        return true;
    if (!record.finished)
        return false;
    return isRefusal(record.status, readRefusal(record.responseBody, record.responseHeaders));
}

namespace {

// The step or setting the platform's words are about; by the request's
// address when the words name none.
QString concernOf(const QString &message, const RequestRecord &record)
{
    // The first group with a hit wins, so the narrower terms must come before the wider ones:
    // "Invalid request token" has to reach step 1 before the plain "token" test sees it. The text
    // is lower-cased, so the search words must be lower case too.
    const QString m = message.toLower();
    const auto has = [&m](std::initializer_list<const char16_t *> words) {
        return std::any_of(words.begin(), words.end(), [&m](const char16_t *w) { return m.contains(w); });
    };
    if (has({ u"verifier", u"verification code", u"验证码", u"授权码" }))
        return u"授权码（oauth_verifier）：请填入授权页面上的验证码，再做第 3 步"_s;
    if (has({ u"authoriz", u"authoris", u"step 2", u"授权页" }))
        return u"第 2 步：请先在授权页面授权，再做第 3 步"_s;
    if (has({ u"rate", u"too many", u"quota", u"limit", u"频繁", u"频率" }))
        return u"调用频率：请稍后再试"_s;
    if (has({ u"consumer key", u"consumer_key", u"app key", u"app_key", u"application" }))
        return u"App_Key"_s;
    // diagnoseSignature recognises this case by the text beginning with "签名". Change the wording
    // here and that test must change with it.
    if (has({ u"secret", u"signature", u"签名" }))
        return u"签名：请确认 App_Secret 和令牌密钥（secret）"_s;
    if (has({ u"request token", u"step 1" }))
        return u"第 1 步：请重新取得 request token"_s;
    if (has({ u"token", u"令牌" }))
        return u"令牌：请重新授权"_s;
    const QByteArray path = record.path();
    if (path.endsWith("request_token"))
        return u"第 1 步（request_token）"_s;
    if (path.endsWith("access_token"))
        return u"第 3 步（access_token）"_s;
    return u"这个接口的参数"_s;
}

// Retry-After may hold a number of seconds or a date. A number gets its unit; anything else is
// shown as it was received.
QString retryText(const QString &retryAfter)
{
    bool ok = false;
    const qint64 seconds = retryAfter.toLongLong(&ok);
    if (ok)
        return u"平台要求 %1 秒后再试（Retry-After）"_s.arg(seconds);
    return u"平台要求在 %1 之后再试（Retry-After）"_s.arg(retryAfter);
}

} // namespace

// Judges finished requests only; one that failed or is still running gets an empty diagnosis, and
// one that was not refused gets just the base string sent. For a refusal it collects the evidence
// first and then picks a single main cause for the hint.
SignatureDiagnosis diagnoseSignature(const RequestRecord &record)
{
    SignatureDiagnosis d;
    if (!record.finished || record.failed())
        return d;
    if (record.signing)
        d.sent = record.signing->baseString;
    const PlatformRefusal refusal = readRefusal(record.responseBody, record.responseHeaders);
    d.refused = isRefusal(record.status, refusal);
    if (!d.refused)
        return d;
    d.expected = refusal.expected;
    d.problem = refusal.problem;

    // The platform's clock from every Date header, against the timestamp we
    // signed: far only when all of them say so.
    const QString timestamp
        = record.signing ? decodeBaseString(d.sent).parameter(u"oauth_timestamp"_s) : QString();
    // An unsigned request, or one whose base string has no readable timestamp, leaves ok false.
    // The list of dates then stays empty, and no statement about the clock is made.
    bool ok = false;
    const qint64 ours = timestamp.toLongLong(&ok);
    const QList<qint64> dates = ok ? answerDates(record.responseHeaders) : QList<qint64>();
    // The test for an empty list is needed because all_of is true for no elements, which would
    // make a missing Date header look like a wrong clock.
    const bool dateFar = !dates.isEmpty() && std::all_of(dates.begin(), dates.end(), [ours](qint64 date) {
        return qAbs(date - ours) > kTimestampWindowSeconds;
    });
    if (dateFar)
        d.dateOffset = qAbs(dates.first() - ours);
    if (!d.expected.isNull() && !d.sent.isNull())
        d.comparison = compareBaseStrings(d.expected, d.sent);
    // Only a real difference ranks high in the chain below. "Same text" and "unreadable" are kept
    // apart, since both leave room for better evidence.
    const bool differs = d.comparison && d.comparison->kind != BaseDifference::None
        && d.comparison->kind != BaseDifference::Malformed;
    const QString clockAdvice
        = u"时间戳超出平台允许的范围（前后 %1 秒）：请校准本机的时钟"_s.arg(kTimestampWindowSeconds);
    const bool throttled = record.status == 429 || record.status >= 500;
    // Words about the signature itself leave the signature's own checks as the advice.
    const QString concern = refusal.message.isEmpty() ? QString() : concernOf(refusal.message, record);
    // When the platform merely says the signature is wrong, repeating it helps nobody, so the
    // chain goes on to the clock and key checks. While throttled or on a server error, the
    // platform's words are shown even if they mention the signature.
    const bool aboutSignature = concern.startsWith(u"签名"_s) && record.signing && !throttled;

    // Evidence in order: the platform's explicit problem and the comparison
    // first, its words next, the clock of its Date last.
    if (refusal.problem == u"timestamp_refused") {
        d.hint = problemHint(refusal, timestamp);
        d.timestampOutOfRange = true;
    } else if (differs) {
        d.hint = d.comparison->hint;
    } else if (!refusal.problem.isEmpty()) {
        d.hint = problemHint(refusal, timestamp);
    } else if (refusal.namesTimestamp) {
        d.hint = clockAdvice;
        d.timestampOutOfRange = true;
    } else if (d.comparison && d.comparison->kind == BaseDifference::Malformed) {
        d.hint = d.comparison->hint;
    } else if (!refusal.message.isEmpty() && d.expected.isNull() && !aboutSignature) {
        d.hint = u"平台的说明：%1——涉及%2"_s.arg(refusal.message, concern);
    } else if (dateFar) {
        d.hint = clockAdvice + u"（平台的 Date 与本程序的时间戳相差 %1 秒）"_s.arg(*d.dateOffset);
        d.timestampOutOfRange = true;
    } else if (d.comparison) {
        // Differing and unreadable strings were dealt with above, so the comparison left here
        // found no difference, and its hint points to the key.
        d.hint = d.comparison->hint;
    } else if (!d.expected.isNull()) {
        d.hint = u"平台给出了它期望的签名基串，但这个请求不是本程序签名的"_s;
    } else if (throttled) {
        d.hint = record.status == 429
            ? u"请求太频繁（HTTP 429）：平台限制了调用频率，请稍后再试"_s
            : u"平台出错（HTTP %1）：不是签名的问题，请稍后再试"_s.arg(record.status);
    } else if (record.signing) {
        // Nothing to compare: say so, and what can still be checked.
        const QString clock = !ok ? QString()
            : dates.isEmpty()
            ? u"应答没有 Date，无法核对本机时钟；"_s
            : u"本机时钟与平台的 Date 相差 %1 秒，在允许范围内；"_s.arg(qAbs(dates.first() - ours));
        d.hint
            = u"平台没有给出期望的基串。还可以核对：%1签名密钥为 %2，请确认 App_Secret 和令牌密钥（secret）"_s
                  .arg(clock, record.signing->keyShape());
        if (aboutSignature)
            d.hint += u"；平台的说明：%1"_s.arg(refusal.message);
    }
    // A far Date beside another cause is a side note, never the advice.
    if (dateFar && !d.timestampOutOfRange && !d.hint.isEmpty())
        d.hint += u"；本机时钟与平台的 Date 相差 %1 秒"_s.arg(*d.dateOffset);
    // The waiting time is added to any cause and stands alone when no cause was found, so it is
    // not lost.
    if (!refusal.retryAfter.isEmpty() && !d.hint.isEmpty())
        d.hint += u"；"_s + retryText(refusal.retryAfter);
    else if (!refusal.retryAfter.isEmpty())
        d.hint = retryText(refusal.retryAfter);
    // The platform's own words may contain line breaks; the hint is kept to one line.
    d.hint.replace(u'\n', u' ');
    return d;
}

} // namespace kivo
