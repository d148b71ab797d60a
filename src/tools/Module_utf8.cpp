/*
 * Holds text functions that throw std::logic_error for any input, empty text included, so callers
 * get an exception and never a converted string.
 */
#include "tools/Module_utf8.h"
#include <stdexcept>
namespace kivo {
QString Utf8UrlEncode(const QString &) { throw std::logic_error("not implemented yet"); }
QString Utf8UrlDecode(const QString &) { throw std::logic_error("not implemented yet"); }
QString ToBaseString(qint32, qint16) { throw std::logic_error("not implemented yet"); }
QString BinaryTextToDecimal(const QString &) { throw std::logic_error("not implemented yet"); }
QString BinaryTextToHex(const QString &) { throw std::logic_error("not implemented yet"); }
}
