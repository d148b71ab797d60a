// SPDX-License-Identifier: MIT
#include "client/PostText.h"

#include "client/clsKivo.h"
#include "upload/UploadText.h"

using namespace Qt::StringLiterals;

namespace kivo {

// Builds one post's parameters and sends them: publishPost passes the same withPicture flag to
// postParameters and to the choice of route, so the text's encoding fits the body it travels in.
// In a form body "a&b+5%" becomes "a%26b%2B5%25".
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
    // Multipart values are not percent-decoded by the receiver, so form escapes there would show
    // up in the post.
    param.add(u"content"_s, withPicture ? uploadTextValue(text) : escapeFormText(text));
    param.add(u"clientip"_s, QString());
    param.add(u"jing"_s, QString());
    param.add(u"wei"_s, QString());
    param.add(u"syncflag"_s, u"1"_s);
    return param;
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
