// SPDX-License-Identifier: MIT
#include "upload/UploadText.h"

using namespace Qt::StringLiterals;

namespace kivo {

// Prefixes only texts holding "|": a|b becomes txt|raw|a|b, while ab stays.
QString uploadTextValue(const QString &text)
{
    return text.contains(u'|') ? u"txt|raw|"_s + text : text;
}

} // namespace kivo
