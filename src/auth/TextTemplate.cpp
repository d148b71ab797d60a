// SPDX-License-Identifier: MIT
#include "auth/TextTemplate.h"

namespace kivo {

// Replaces in list order, so a later placeholder is also found inside values already inserted.
QString fillTemplate(QString text, std::initializer_list<std::pair<QString, QString>> fills)
{
    for (const auto &[placeholder, value] : fills)
        text.replace(placeholder, value);
    return text;
}

} // namespace kivo
