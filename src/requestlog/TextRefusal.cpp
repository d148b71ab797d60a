// SPDX-License-Identifier: MIT
#include "requestlog/TextRefusal.h"

#include "requestlog/BaseString.h"
#include "requestlog/RefusalWords.h"

#include <QHash>
#include <QRegularExpression>

#include <optional>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// HTML as the text it shows: tags dropped, character references read.
QString visibleText(QString text)
{
    if (!text.contains(u'<') && !text.contains(u'&'))
        return text;
    static const QRegularExpression tag(u"<[^>]*>"_s);
    // Tags go first: an "&lt;" read before this would look like the start of one. The blank keeps
    // the words on both sides of a tag apart.
    text.replace(tag, u" "_s);
    static const QRegularExpression reference(
        u"&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos|nbsp);"_s);
    QString out;
    qsizetype last = 0;
    // One pass over the source, so what a reference yields is not read again: "&amp;lt;" comes out
    // as "&lt;", not as "<".
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x"_s, Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                            : name.mid(1).toUInt(&ok, 10);
            // The digits allowed above reach past the last code point, 0x10FFFF; such a number,
            // zero or a lone surrogate adds nothing, and the reference is dropped.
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
    static const QRegularExpression pair(u"(?<![A-Za-z0-9_.\\-%])([A-Za-z][A-Za-z0-9_.\\-]*)="_s);
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!isBaseStringName(m.captured(1)))
            continue;
        const QString rest = text.mid(m.capturedEnd());
        static const QRegularExpression end(u"[&\\s\"'<>]"_s);
        const qsizetype stop = rest.indexOf(end);
        const QString value = percentDecoded(rest.left(stop < 0 ? rest.size() : stop));
        if (isBaseString(value))
            return value;
        // Written without encoding, "POST&address&params more" was cut to "POST" above. The first
        // three parts are joined again, the third only up to its first blank.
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
        // The first accepted name settles it: its value goes back even when it is no base string,
        // and later pairs are not looked at.
        return value;
    }
    return {};
}

// The pair has to be whole: "a=1&errcode=40001" gives 40001, while "errcode=12x" gives nothing.
std::optional<qint64> formErrcode(const QString &text)
{
    static const QRegularExpression pair(u"(?:^|&)errcode=(-?[0-9]+)(?:&|$)"_s);
    const auto m = pair.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

} // namespace

void readTextRefusal(const QByteArray &answer, PlatformRefusal &r, QString &words)
{
    words = visibleText(QString::fromUtf8(answer));
    r.expected = baseStringFromPairs(words);
    // The search in running words is the fallback, used only when the pairs gave null.
    if (r.expected.isNull())
        r.expected = baseStringFromWords(words);
    static const QRegularExpression problemPair(
        u"(?<![A-Za-z0-9_])(oauth_[a-z_]+)\\s*=\\s*(?:\"([^\"]*)\"|([^&\\s,\"<>]*))"_s);
    for (auto it = problemPair.globalMatch(words); it.hasNext();) {
        const auto m = it.next();
        // Group 2 is the quoted form, group 3 the bare one, which ends at a blank, comma or "&".
        QString value = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
        // Plus signs turn into blanks before the decoding, so an encoded one survives: "a+b%2Bc"
        // gives "a b+c".
        setProblemField(r, m.captured(1), percentDecoded(value.replace(u'+', u' ')));
    }
    // A form answer's own words: msg=..., error_description=...
    for (const QString &name : messageNames()) {
        // The names are tried in their given order, and the first text that is not empty after
        // trimming stays.
        const QRegularExpression messagePair(u"(?:^|&)"_s + name + u"=([^&]*)"_s);
        const auto m = messagePair.match(words.trimmed());
        if (r.message.isEmpty() && m.hasMatch())
            r.message = percentDecoded(m.captured(1).replace(u'+', u' ')).trimmed();
    }
    const std::optional<qint64> code = formErrcode(words);
    r.hasErrcode = code && *code != 0;
}

} // namespace kivo
