// SPDX-License-Identifier: MIT
#include "auth/OAuthAnswer.h"

#include "modules/Module_func.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace kivo {

// Reads a token and its secret out of an OAuth answer. The pattern's two groups come back from
// RegexExtract as one text with "$$" between them; splitPair cuts it, and readTokenPair passes the
// halves on.
const QString &requestTokenPattern()
{
    static const QString pattern
        = u"oauth_token\\=(.*?)&oauth_token_secret\\=(.*?)&oauth_callback_confirmed\\=true"_s;
    return pattern;
}

const QString &accessTokenPattern()
{
    static const QString pattern = u"oauth_token\\=(.*?)&oauth_token_secret\\=([^&\\r\\n]*)"_s;
    return pattern;
}

bool splitPair(const QString &packed, QString &first, QString &second)
{
    const QStringList parts = packed.split(u"$$"_s);
    // "a$$b" is taken; "a" and "a$$b$$c" are refused before either output is written.
    if (packed.isEmpty() || parts.size() != 2)
        return false;
    first = parts.at(0);
    second = parts.at(1);
    return true;
}

bool readTokenPair(const QString &answer, const QString &pattern, QString &token, QString &secret)
{
    QString first, second;
    if (!splitPair(RegexExtract(answer, pattern, u"0|1"_s, false, false), first, second))
        return false;
    token = first;
    secret = second;
    return true;
}

} // namespace kivo
