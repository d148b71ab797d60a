// SPDX-License-Identifier: MIT
#include "client/PostText.h"

#include "client/clsKivo.h"
#include "upload/UploadText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

QString escapeFormText(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'%', u"%25"_s); // first, so the escapes below stay intact
    escaped.replace(u'&', u"%26"_s);
    escaped.replace(u'+', u"%2B"_s);
    return escaped;
}

Dictionary postParameters(const QString &text, bool withPicture, const QString &type, const QString &path)
{
    Dictionary param;
    if (withPicture)
        param.add(u"pic"_s, u"pic|"_s + type + u'|' + path);
    param.add(u"format"_s, u"json"_s);
    param.add(u"content"_s, withPicture ? uploadTextValue(text) : escapeFormText(text));
    param.add(u"clientip"_s, QString());
    param.add(u"jing"_s, QString());
    param.add(u"wei"_s, QString());
    param.add(u"syncflag"_s, u"1"_s);
    return param;
}

qsizetype postLength(QStringView text)
{
    qsizetype pairs = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            ++pairs;
            ++i;
        }
    return text.size() - pairs;
}

namespace {

bool pairAt(QStringView text, qsizetype i)
{
    return i > 0 && i < text.size() && text[i - 1].isHighSurrogate() && text[i].isLowSurrogate();
}

} // namespace

PostCut postExcess(QStringView old, QStringView now, qsizetype maxLength)
{
    qsizetype excess = postLength(now) - maxLength;
    if (excess <= 0)
        return {};
    // The inserted run is what lies between the parts the old and the new
    // text share at their start and at their end, whole characters each.
    const qsizetype common = std::min(old.size(), now.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == now[prefix])
        ++prefix;
    if (pairAt(now, prefix))
        --prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    if (pairAt(now, now.size() - suffix))
        --suffix;

    const qsizetype end = now.size() - suffix;
    qsizetype start = end;
    while (excess > 0 && start > prefix) {
        start -= pairAt(now, start - 1) && start - 2 >= prefix ? 2 : 1;
        --excess;
    }
    if (excess == 0)
        return { start, end };
    // The text was too long already: keep its first maxLength characters.
    qsizetype keep = 0;
    for (qsizetype kept = 0; kept < maxLength && keep < now.size(); ++kept)
        keep += pairAt(now, keep + 1) ? 2 : 1;
    return { keep, now.size() };
}

QString pictureType(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? path : path.mid(dot + 1);
}

QString publishPost(
    clsKivo &client, const QString &text, bool withPicture, const QString &type, const QString &path)
{
    Dictionary param = postParameters(text, withPicture, type, path);
    return withPicture ? client.Postpic(u"t/add_pic"_s, &param, true)
                       : client.httpPost(u"t/add"_s, &param, true);
}

} // namespace kivo
