// SPDX-License-Identifier: MIT
#include "requestlog/BaseString.h"

#include "modules/Module_utf8.h"

using namespace Qt::StringLiterals;

namespace kivo {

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
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'%' && i + 2 < text.size()) {
            const int high = hexValue(text.at(i + 1));
            const int low = hexValue(text.at(i + 2));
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

DecodedBaseString decodeBaseString(const QString &base)
{
    DecodedBaseString d;
    d.text = base;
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
    qsizetype pathStart = address.indexOf(u'/', authorityStart);
    if (pathStart < 0)
        pathStart = address.size();
    const QString authority = address.mid(authorityStart, pathStart - authorityStart);
    const qsizetype colon
        = authority.startsWith(u'[') ? authority.indexOf(u"]:"_s) + 1 : authority.lastIndexOf(u':');
    if (colon > 0) {
        d.host = authority.left(colon);
        d.port = authority.mid(colon + 1);
    } else {
        d.host = authority;
    }
    d.path = address.mid(pathStart);
    const QString parameterText = percentDecoded(parts.at(2));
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

} // namespace kivo
