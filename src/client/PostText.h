#pragma once

#include <QString>

namespace kivo {

// The text of a text post as it goes into the unencoded form body that
// BuildPostContent writes: only the characters that would cut or change the
// body are escaped.
QString escapeFormText(const QString &text);

} // namespace kivo
