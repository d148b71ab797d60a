// SPDX-License-Identifier: MIT
#include "platform/system/KivoError.h"

using namespace Qt::StringLiterals;

namespace kivo {

KivoError::KivoError(const QString &description)
    : std::runtime_error(description.toStdString())
    , m_description(description)
{
}

void requireSetting(const QString &key, const QString &value)
{
    if (value.trimmed().isEmpty())
        throw KivoError(u"setting.ini 中 %1 为空，请先填写平台地址。"_s.arg(key));
}

} // namespace kivo
