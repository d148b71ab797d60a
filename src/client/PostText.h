// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dictionary.h"

#include <QString>

namespace kivo {

// The text of a text post as it goes into the unencoded form body that
// BuildPostContent writes: only the characters that would cut or change the
// body are escaped.
QString escapeFormText(const QString &text);

// The parameters of one post in the order they go out. With a picture, the
// "pic" item (type and path as given) comes first and the text is a multipart
// text field; without, the text goes into the form body.
Dictionary postParameters(const QString &text, bool withPicture, const QString &type, const QString &path);

// The type a chosen picture's path gives the type box: what follows its last
// dot, or the whole path when it has none.
QString pictureType(const QString &path);

class clsKivo;

// The post tab's publish: the parameters above sent as t/add_pic (multipart,
// the picture read from its file as it goes out) or t/add; the answer as the
// client returns it.
QString publishPost(
    clsKivo &client, const QString &text, bool withPicture, const QString &type, const QString &path);

} // namespace kivo
