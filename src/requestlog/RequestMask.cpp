// SPDX-License-Identifier: MIT
#include "requestlog/RequestMask.h"

#include "requestlog/SignatureDiagnosis.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

constexpr qsizetype kMinimumHuntedLength = 8;

// name=value in a query, a form body or free text.
const QRegularExpression &pairPattern()
{
    static const QRegularExpression re(
        u"(?<![A-Za-z0-9_.\\-%])([A-Za-z][A-Za-z0-9_.\\-]*)=([^&\\s\"'<>#]*)"_s);
    return re;
}

// name%3Dvalue as it stands in a base string (once or twice encoded).
const QRegularExpression &encodedPairPattern()
{
    static const QRegularExpression re(
        u"(?:^|(?<=[&?\\s])|(?<=%26)|(?<=%2526))([A-Za-z][A-Za-z0-9_.\\-]*)(%(?:25)*3D)((?:(?!%(?:25)*26)[^&\\s\"'<>])*)"_s,
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// "name": "value" in JSON.
const QRegularExpression &jsonPattern()
{
    static const QRegularExpression re(
        u"\"([A-Za-z][A-Za-z0-9_.\\-]*)\"(\\s*:\\s*)\"((?:[^\"\\\\]|\\\\.)*)\""_s);
    return re;
}

QString rfc3986(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString ownEncoding(QString value)
{
    value.replace(u"="_s, u"%3D"_s);
    value.replace(u"&"_s, u"%26"_s);
    value.replace(u":"_s, u"%3A"_s);
    value.replace(u"/"_s, u"%2F"_s);
    return value;
}

QString lowerHex(QString encoded)
{
    for (qsizetype i = 0; i + 2 < encoded.size(); ++i) {
        if (encoded.at(i) != u'%')
            continue;
        encoded[i + 1] = encoded.at(i + 1).toLower();
        encoded[i + 2] = encoded.at(i + 2).toLower();
        i += 2;
    }
    return encoded;
}

// A JSON string's content as the text it stands for; as it is when it is
// not one.
QString jsonUnescaped(const QString &content)
{
    if (!content.contains(u'\\'))
        return content;
    const QJsonDocument document = QJsonDocument::fromJson((u"[\""_s + content + u"\"]"_s).toUtf8());
    return document.isArray() ? document.array().at(0).toString(content) : content;
}

// As a JSON writer may put it: "/" as "\/" or not, other than ASCII as
// "\uXXXX" (either case) or not.
QStringList jsonForms(const QString &plain)
{
    QStringList out;
    for (const bool slash : { false, true }) {
        for (const int unicode : { 0, 1, 2 }) { // as is, lower-case hex, upper-case hex
            QString text;
            for (const QChar c : plain) {
                if (c == u'"' || c == u'\\')
                    text += u'\\' + QString(c);
                else if (c == u'/' && slash)
                    text += u"\\/"_s;
                else if (c == u'\n')
                    text += u"\\n"_s;
                else if ((c.unicode() >= 0x80 && unicode > 0) || c.unicode() < 0x20)
                    text += u"\\u"_s
                        + (unicode == 2 ? QString::number(c.unicode(), 16).toUpper()
                                        : QString::number(c.unicode(), 16))
                              .rightJustified(4, u'0');
                else
                    text += c;
            }
            out << text;
        }
    }
    return out;
}

// As HTML may put it: the five special characters by name, and everything
// but letters and digits as decimal or hexadecimal references.
QStringList htmlForms(const QString &plain)
{
    QString named;
    QString decimal;
    QString hex;
    const QList<uint> codes = plain.toUcs4();
    for (const uint code : codes) {
        const QString c = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        if (c == u"&")
            named += u"&amp;"_s;
        else if (c == u"<")
            named += u"&lt;"_s;
        else if (c == u">")
            named += u"&gt;"_s;
        else if (c == u"\"")
            named += u"&quot;"_s;
        else if (c == u"'")
            named += u"&#39;"_s;
        else
            named += c;
        const bool plainChar = code < 0x80 && QChar(char16_t(code)).isLetterOrNumber();
        decimal += plainChar ? c : u"&#%1;"_s.arg(code);
        hex += plainChar ? c : u"&#x%1;"_s.arg(code, 0, 16);
    }
    return { named, decimal, hex, hex.toUpper().replace(u"&#X"_s, u"&#x"_s) };
}

// Every way the value may be written in a request, an answer or a header:
// as it is, percent-encoded once or twice (either hex case), as a form
// writes it ("+" for a blank), JSON-escaped and as HTML references.
QStringList writtenForms(const QString &plain)
{
    const QString once = rfc3986(plain);
    const QString twice = rfc3986(once);
    QString form = QString::fromLatin1(QUrl::toPercentEncoding(plain, " ")).replace(u' ', u'+');
    QStringList out { plain, once, lowerHex(once), twice, lowerHex(twice), ownEncoding(plain), form,
        lowerHex(form) };
    out += jsonForms(plain);
    out += htmlForms(plain);
    out.removeDuplicates();
    return out;
}

constexpr qsizetype kMinimumBase64Bytes = 6;

// The base64 characters that stand for bytes alone, wherever in a longer
// encoded text the bytes begin (three alignments) and in either alphabet:
// whatever comes before and after them, these characters are there.
QStringList base64Cores(const QByteArray &bytes)
{
    QStringList out;
    for (int shift = 0; shift < 3; ++shift) {
        const QByteArray padded = QByteArray(shift, '\0') + bytes + QByteArray(3, '\0');
        const qsizetype firstBit = 8 * shift;
        const qsizetype endBit = firstBit + 8 * bytes.size();
        const qsizetype first = (firstBit + 5) / 6;
        const qsizetype end = endBit / 6;
        for (const auto alphabet : { QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding })
            out << QString::fromLatin1(padded.toBase64(alphabet).mid(first, end - first));
    }
    out.removeDuplicates();
    return out;
}

// The patterns find nothing at all in a text with a lone surrogate; such a
// unit is shown as U+FFFD instead, so nothing escapes them.
QString matchable(const QString &text)
{
    if (text.isValidUtf16())
        return text;
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

} // namespace

Sensitivity sensitivityOf(const QString &name)
{
    const QString n = name.toLower();
    if (n.contains(u"secret"_s) || n.contains(u"password"_s) || n == u"pwd"_s)
        return Sensitivity::Secret;
    if (n.contains(u"token"_s) || n.contains(u"verifier"_s) || n == u"openkey"_s)
        return Sensitivity::Token;
    return Sensitivity::None;
}

QString maskShape(qsizetype length)
{
    return u"●●●● (%1)"_s.arg(length);
}

QString maskUserInfo(const QString &text)
{
    if (!text.contains(u'@'))
        return text;
    static const QRegularExpression userInfo(u"(?<=://)([^/?#@\\s\"'<>]+)@"_s);
    QString out;
    qsizetype last = 0;
    for (auto it = userInfo.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1).startsWith(u"●"_s))
            continue;
        out += QStringView(text).mid(last, m.capturedStart(1) - last);
        out += maskShape(percentDecoded(m.captured(1)).size());
        last = m.capturedEnd(1);
    }
    out += QStringView(text).mid(last);
    return out;
}

RequestMask::RequestMask(bool showTokens)
    : m_showTokens(showTokens)
{
}

void RequestMask::addValue(const QString &value, Sensitivity kind)
{
    if (kind == Sensitivity::None || value.size() < 4)
        return;
    const QString plain = percentDecoded(value);
    QStringList forms = writtenForms(plain);
    forms.prepend(value);
    if (plain.contains(u'+')) // a form's blank, perhaps
        forms += writtenForms(QString(plain).replace(u'+', u' '));
    if (plain.toUtf8().size() >= kMinimumBase64Bytes)
        m_plain.append({ base64Cores(plain.toUtf8()), kind, plain.size() });
    for (const QString &form : forms) {
        const auto known
            = std::find_if(m_values.begin(), m_values.end(), [&](const Hidden &h) { return h.form == form; });
        if (known != m_values.end()) {
            known->kind = std::max(known->kind, kind);
            continue;
        }
        m_values.append({ form, kind, plain.size() });
    }
    std::sort(m_values.begin(), m_values.end(),
        [](const Hidden &a, const Hidden &b) { return a.form.size() > b.form.size(); });
}

void RequestMask::learn(const QString &given)
{
    const QString text = matchable(given);
    auto collect = [this](const QString &name, const QString &value) {
        const Sensitivity kind = sensitivityOf(name);
        if (kind != Sensitivity::None && value.size() >= kMinimumHuntedLength)
            addValue(value, kind);
    };
    for (auto it = pairPattern().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        collect(m.captured(1), m.captured(2));
    }
    for (auto it = encodedPairPattern().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        collect(m.captured(1), m.captured(3));
    }
    for (auto it = jsonPattern().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        collect(m.captured(1), jsonUnescaped(m.captured(3)));
    }
}

bool RequestMask::hides(Sensitivity kind) const
{
    return kind == Sensitivity::Secret || (kind == Sensitivity::Token && !m_showTokens);
}

QString RequestMask::apply(const QString &text) const
{
    QString out = matchable(text);
    for (const Hidden &hidden : m_values) {
        if (hides(hidden.kind))
            out.replace(hidden.form, maskShape(hidden.length));
    }
    return maskNamed(maskBase64(out));
}

// A hidden value inside base64 (a Basic authorization, a JWT part, a value
// encoded whole) hides the whole run it is in.
QString RequestMask::maskBase64(const QString &text) const
{
    if (std::none_of(m_plain.begin(), m_plain.end(), [this](const Plain &p) { return hides(p.kind); }))
        return text;
    static const QRegularExpression run(u"[A-Za-z0-9+/_\\-]{6,}={0,2}"_s);
    QString out;
    qsizetype last = 0;
    for (auto it = run.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QStringView runText = m.capturedView();
        const auto inside = std::find_if(m_plain.begin(), m_plain.end(), [&](const Plain &p) {
            return hides(p.kind) && std::any_of(p.cores.begin(), p.cores.end(), [&](const QString &core) {
                return runText.contains(core);
            });
        });
        if (inside == m_plain.end())
            continue;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += maskShape(inside->length);
        last = m.capturedEnd();
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

QString RequestMask::maskNamed(const QString &text) const
{
    // One pattern after the other, each on the result of the one before;
    // what stands in place of a value matches none of them again.
    auto replaceValues = [this](
                             const QString &in, const QRegularExpression &re, int nameGroup, int valueGroup) {
        QString out;
        qsizetype last = 0;
        for (auto it = re.globalMatch(in); it.hasNext();) {
            const auto m = it.next();
            const QString value = m.captured(valueGroup);
            if (value.isEmpty() || value.startsWith(u"●"_s) || !hides(sensitivityOf(m.captured(nameGroup))))
                continue;
            out += QStringView(in).mid(last, m.capturedStart(valueGroup) - last);
            out += maskShape(percentDecoded(value).size());
            last = m.capturedEnd(valueGroup);
        }
        out += QStringView(in).mid(last);
        return out;
    };
    QString out = replaceValues(text, jsonPattern(), 1, 3);
    out = replaceValues(out, encodedPairPattern(), 1, 3);
    out = replaceValues(out, pairPattern(), 1, 2);
    return maskUserInfo(out);
}

} // namespace kivo
