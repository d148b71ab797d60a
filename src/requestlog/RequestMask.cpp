// SPDX-License-Identifier: MIT
#include "requestlog/RequestMask.h"

#include "requestlog/SignatureDiagnosis.h"

#include "modules/Module_utf8.h"

#include <QBitArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

constexpr qsizetype kMinimumHuntedLength = 8;
constexpr qsizetype kMinimumWordLength = 4; // shorter known values are hidden as whole words only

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

// Every way the value may be written in a request, an answer or a header:
// as it is, percent-encoded once or twice (either hex case), as a form
// writes it ("+" for a blank). JSON escapes and HTML references of any
// character are read where the text is matched (DecodedView).
QStringList writtenForms(const QString &plain)
{
    const QString once = rfc3986(plain);
    const QString twice = rfc3986(once);
    QString form = QString::fromLatin1(QUrl::toPercentEncoding(plain, " ")).replace(u' ', u'+');
    QStringList out { plain, once, lowerHex(once), twice, lowerHex(twice), ownEncoding(plain), form,
        lowerHex(form) };
    out.removeDuplicates();
    return out;
}

// A text with its JSON escapes ("\uXXXX", "\/", ...) and HTML references
// ("&#115;", "&#x73;", "&amp;") read, and the way back from each of its
// positions to the span of the original text it came from.
class DecodedView
{
public:
    enum Reading { Json = 1, Html = 2, Backslash = 4 }; // Backslash: "\\\\" read as one
    DecodedView(const QString &source, int reading)
    {
        const qsizetype n = source.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = source.at(i);
            qsizetype used = 0;
            QString chars;
            if (c == u'\\' && i + 1 < n && (reading & Json)) {
                const QChar next = source.at(i + 1);
                if (next == u'u' && i + 6 <= n) {
                    int code = 0;
                    bool ok = true;
                    for (qsizetype k = i + 2; ok && k < i + 6; ++k) {
                        const int d = hexValue(source.at(k));
                        ok = d >= 0;
                        code = code * 16 + d;
                    }
                    if (ok) {
                        chars = QString(QChar(char16_t(code)));
                        used = 6;
                    }
                } else if (next == u'/' || next == u'"' || (next == u'\\' && (reading & Backslash))) {
                    chars = QString(next);
                    used = 2;
                }
            } else if (c == u'&' && (reading & Html)) {
                static const QRegularExpression reference(
                    u"\\G&(?:#([0-9]{1,7})|#[xX]([0-9a-fA-F]{1,6})|(amp|lt|gt|quot|apos));"_s);
                const auto m = reference.match(source, i);
                if (m.hasMatch()) {
                    bool ok = true;
                    uint code = 0;
                    if (m.capturedLength(1) > 0)
                        code = m.captured(1).toUInt(&ok, 10);
                    else if (m.capturedLength(2) > 0)
                        code = m.captured(2).toUInt(&ok, 16);
                    else
                        code = QStringLiteral("&<>\"'")
                                   .at(QStringList { u"amp"_s, u"lt"_s, u"gt"_s, u"quot"_s, u"apos"_s }
                                           .indexOf(m.captured(3)))
                                   .unicode();
                    if (ok && code > 0 && code <= 0x10FFFF) {
                        const char32_t point = code;
                        chars = QString::fromUcs4(&point, 1);
                        used = m.capturedLength();
                    }
                }
            }
            if (used == 0) {
                m_text += c;
                continue;
            }
            m_escapes.push_back({ m_text.size(), i, used, chars.size() });
            m_text += chars;
            i += used - 1;
        }
    }

    bool changed() const { return !m_escapes.empty(); }
    const QString &text() const { return m_text; }
    // The source span [begin, end) that decoded positions [from, to) came from.
    std::pair<qsizetype, qsizetype> sourceSpan(qsizetype from, qsizetype to) const
    {
        return { sourceAt(from).first, sourceAt(to - 1).second };
    }

private:
    struct Escape
    {
        qsizetype decoded; // where its characters start in m_text
        qsizetype source;
        qsizetype sourceLength;
        qsizetype decodedLength;
    };
    std::pair<qsizetype, qsizetype> sourceAt(qsizetype d) const
    {
        const auto after = std::upper_bound(m_escapes.begin(), m_escapes.end(), d,
            [](qsizetype value, const Escape &e) { return value < e.decoded; });
        if (after == m_escapes.begin())
            return { d, d + 1 };
        const Escape &e = *std::prev(after);
        if (d < e.decoded + e.decodedLength)
            return { e.source, e.source + e.sourceLength };
        const qsizetype s = e.source + e.sourceLength + (d - e.decoded - e.decodedLength);
        return { s, s + 1 };
    }

    QString m_text;
    std::vector<Escape> m_escapes;
};

bool wordCharacter(const QString &text, qsizetype at)
{
    return at >= 0 && at < text.size() && (text.at(at).isLetterOrNumber() || text.at(at) == u'_');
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

void RequestMask::addValues(const KnownValues &values)
{
    for (const auto &[value, kind] : values)
        addValue(value, kind);
}

void RequestMask::addValue(const QString &value, Sensitivity kind)
{
    if (kind == Sensitivity::None || value.isEmpty())
        return;
    const QString plain = percentDecoded(value);
    const bool wholeWord = plain.size() < kMinimumWordLength;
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
        m_values.append({ form, kind, plain.size(), wholeWord });
    }
    std::sort(m_values.begin(), m_values.end(),
        [](const Hidden &a, const Hidden &b) { return a.form.size() > b.form.size(); });
}

void RequestMask::learn(const QString &given)
{
    addValues(namedValues(given));
}

KnownValues RequestMask::namedValues(const QString &given)
{
    KnownValues out;
    const QString text = matchable(given);
    auto collect = [&out](const QString &name, const QString &value) {
        const Sensitivity kind = sensitivityOf(name);
        if (kind != Sensitivity::None && value.size() >= kMinimumHuntedLength)
            out.append({ value, kind });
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
    return out;
}

bool RequestMask::hides(Sensitivity kind) const
{
    return kind == Sensitivity::Secret || (kind == Sensitivity::Token && !m_showTokens);
}

QString RequestMask::apply(const QString &text) const
{
    return maskNamed(maskBase64(maskValues(matchable(text))));
}

QString RequestMask::shownValue(const QString &name, const QString &value) const
{
    if (!value.isEmpty() && hides(sensitivityOf(name)))
        return maskShape(percentDecoded(value).size());
    return apply(value);
}

// Both kinds of escapes read, then each kind alone: a stray "\\", "\\u"
// or "&#" of the text before a value may read as one escape with the value's
// first characters.
QString RequestMask::maskValues(const QString &text) const
{
    const bool json = text.contains(u'\\');
    const bool html = text.contains(u"&#"_s) || (text.contains(u'&') && text.contains(u';'));
    if (!json && !html)
        return maskReading(text, 0);
    QList<int> readings;
    if (json && html)
        readings = { DecodedView::Json | DecodedView::Html | DecodedView::Backslash, DecodedView::Html,
            DecodedView::Json };
    else if (json)
        readings = { DecodedView::Json | DecodedView::Backslash, DecodedView::Json };
    else
        readings = { DecodedView::Html };
    QString out = text;
    for (const int reading : std::as_const(readings))
        out = maskReading(out, reading);
    return rawMasked(out);
}

// Each written form of each value, longest first, in the text as it reads
// with its escapes undone; every match hides the whole span of the original
// text it came from.
QString RequestMask::maskReading(const QString &text, int reading) const
{
    const DecodedView view(text, reading);
    const QString &decoded = view.text();
    struct Match
    {
        qsizetype from;
        qsizetype to;
        qsizetype length;
    };
    std::vector<Match> found;
    QBitArray taken;
    const auto overlaps = [&](qsizetype from, qsizetype to) {
        if (taken.isEmpty())
            taken.resize(decoded.size());
        for (qsizetype k = from; k < to; ++k) {
            if (taken.testBit(k))
                return true;
        }
        taken.fill(true, from, to);
        return false;
    };
    for (const Hidden &hidden : m_values) {
        if (!hides(hidden.kind))
            continue;
        for (qsizetype at = decoded.indexOf(hidden.form); at >= 0;
             at = decoded.indexOf(hidden.form, at + 1)) {
            const qsizetype end = at + hidden.form.size();
            if (hidden.wholeWord && (wordCharacter(decoded, at - 1) || wordCharacter(decoded, end)))
                continue;
            if (!overlaps(at, end))
                found.push_back({ at, end, hidden.length });
        }
    }
    if (found.empty())
        return text;
    std::sort(found.begin(), found.end(), [](const Match &a, const Match &b) { return a.from < b.from; });
    QString out;
    qsizetype last = 0;
    for (const Match &m : found) {
        const auto [begin, end] = view.sourceSpan(m.from, m.to);
        if (begin < last)
            continue;
        out += QStringView(text).mid(last, begin - last);
        out += maskShape(m.length);
        last = end;
    }
    out += QStringView(text).mid(last);
    return out;
}

QString RequestMask::rawMasked(QString text) const
{
    for (const Hidden &hidden : m_values) {
        if (hides(hidden.kind) && !hidden.wholeWord)
            text.replace(hidden.form, maskShape(hidden.length));
    }
    return text;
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
