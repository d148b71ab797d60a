#include "client/clsKivo.h"
#include <stdexcept>
namespace kivo {
QString clsKivo::httpGet1(const QString &, Dictionary *, bool) { throw std::logic_error("not implemented yet"); }
QString clsKivo::httpPost1(const QString &, Dictionary *, bool) { throw std::logic_error("not implemented yet"); }
QString clsKivo::Postpic1(const QString &, Dictionary *, bool) { throw std::logic_error("not implemented yet"); }
}
