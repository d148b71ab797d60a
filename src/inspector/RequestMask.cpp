/*
 * Replaces secrets and tokens in request texts with a mask that shows only their length. Values
 * are gathered first, through addValue or by learn reading them beside telling names, and each is
 * stored in several encodings. apply then replaces the stored forms wherever they occur and
 * finally masks by name what is still readable. A value must therefore be learned before apply if
 * it is to be found away from its name. Tokens stay readable when the constructor was told to show
 * them.
 */
#include "inspector/RequestMask.h"

#include "inspector/SignatureDiagnosis.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Shorter values found by learn are not hunted through the whole text, where they could match
// unrelated characters; beside their name they are still masked.
constexpr qsizetype kMinimumHuntedLength = 8;

// name=value in a query, a form body or free text.
const QRegularExpression &pairPattern()
{
    // The lookbehind forces a match to start at the beginning of a name, so "oauth_token" is not
    // read as "token".
    static const QRegularExpression re(
        u"(?<![A-Za-z0-9_.\\-%])([A-Za-z][A-Za-z0-9_.\\-]*)=([^&\\s\"'<>#]*)"_s);
    return re;
}

// name%3Dvalue as it stands in a base string (once or twice encoded).
const QRegularExpression &encodedPairPattern()
{
    // The "(?:25)*" accepts "%3D" as well as "%253D", and the value ends before "%26" or "%2526"
    // in the same way.
    static const QRegularExpression re(
        u"(?:^|(?<=[&?\\s])|(?<=%26)|(?<=%2526))([A-Za-z][A-Za-z0-9_.\\-]*)(%(?:25)*3D)((?:(?!%(?:25)*26)[^&\\s\"'<>])*)"_s,
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// "name": "value" in JSON.
const QRegularExpression &jsonPattern()
{
    // An escaped quote does not end the value.
    static const QRegularExpression re(
        u"\"([A-Za-z][A-Za-z0-9_.\\-]*)\"(\\s*:\\s*)\"((?:[^\"\\\\]|\\\\.)*)\""_s);
    return re;
}

QString rfc3986(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Encodes just these four characters: "a+b/c=" becomes "a+b%2Fc%3D", where rfc3986 would encode
// the plus too.
QString ownEncoding(QString value)
{
    value.replace(u"="_s, u"%3D"_s);
    value.replace(u"&"_s, u"%26"_s);
    value.replace(u":"_s, u"%3A"_s);
    value.replace(u"/"_s, u"%2F"_s);
    return value;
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
    // Tested before the token names, so "oauth_token_secret" counts as a secret and is hidden even
    // when tokens are shown.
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

RequestMask::RequestMask(bool showTokens)
    : m_showTokens(showTokens)
{
}

void RequestMask::addValue(const QString &value, Sensitivity kind)
{
    if (kind == Sensitivity::None || value.size() < 4)
        return;
    // The value may arrive encoded, so it is decoded first and every other form is built from the
    // plain one.
    const QString plain = percentDecoded(value);
    const QStringList forms { value, plain, rfc3986(plain), ownEncoding(plain), rfc3986(rfc3986(plain)) };
    for (const QString &form : forms) {
        const auto known
            = std::find_if(m_values.begin(), m_values.end(), [&](const Hidden &h) { return h.form == form; });
        if (known != m_values.end()) {
            known->kind = std::max(known->kind, kind);
            continue;
        }
        // The plain length is stored, so all forms of a value show the same number.
        m_values.append({ form, kind, plain.size() });
    }
    // Longest first: a short value replaced inside a longer one would leave the rest of the longer
    // one readable.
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
        collect(m.captured(1), m.captured(3));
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
    return maskNamed(out);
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
            // A mask contains a space, where the pair pattern ends its value. Without the "●"
            // test, "●●●● (12)" would be masked again as length 4.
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
    return out;
}

} // namespace kivo
