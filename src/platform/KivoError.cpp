/*
 * Builds an exception holding its description twice: as UTF-8 in std::runtime_error and as
 * QString.
 */
#include "platform/KivoError.h"

namespace kivo {

KivoError::KivoError(const QString &description)
    : std::runtime_error(description.toStdString())
    , m_description(description)
{
}

} // namespace kivo
