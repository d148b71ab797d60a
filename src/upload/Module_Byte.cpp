/*
 * Both conversions throw std::logic_error for any input; callers get no bytes back.
 */
#include "upload/Module_Byte.h"
#include <stdexcept>
namespace kivo {
QByteArray TextToAnsiBytes(const QString &) { throw std::logic_error("not implemented yet"); }
QByteArray TextToCharsetBytes(const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
}
