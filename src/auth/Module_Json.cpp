#include "auth/Module_Json.h"
#include <stdexcept>
namespace kivo {
QString JsonScalar::toText() const { throw std::logic_error("not implemented yet"); }
bool JsonScalar::isZero() const { throw std::logic_error("not implemented yet"); }
std::optional<JsonScalar> JsonValue(const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
QString JsonText(const std::optional<JsonScalar> &) { throw std::logic_error("not implemented yet"); }
}
