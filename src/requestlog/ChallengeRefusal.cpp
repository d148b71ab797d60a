// SPDX-License-Identifier: MIT
#include "requestlog/ChallengeRefusal.h"

#include "requestlog/BaseString.h"
#include "requestlog/RefusalWords.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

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
        for (auto it = parameter.globalMatch(text, at.capturedEnd()); it.hasNext();) {
            const auto m = it.next();
            QString v = m.capturedLength(2) > 0 || m.captured(3).isEmpty() ? m.captured(2) : m.captured(3);
            static const QRegularExpression escaped(u"\\\\(.)"_s);
            v.replace(escaped, u"\\1"_s);
            out.append({ m.captured(1), percentDecoded(v) });
        }
    }
    return out;
}

} // namespace

void readChallengeRefusal(const HeaderList &headers, PlatformRefusal &r)
{
    for (const auto &[name, value] : challengeParameters(headers)) {
        if (r.expected.isNull() && isBaseStringName(name))
            r.expected = value;
        setProblemField(r, name, value);
        if (r.message.isEmpty() && (name == u"error_description" || name == u"error"))
            r.message = value.trimmed();
    }
}

} // namespace kivo
