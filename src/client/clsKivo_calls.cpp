#include "client/clsKivo.h"
#include <stdexcept>
namespace kivo {
QString clsKivo::Postpic(const QString &, Dictionary *, bool) { throw std::logic_error("not implemented yet"); }
QString clsKivo::httpPost(const QString &, Dictionary *, bool) { throw std::logic_error("not implemented yet"); }
QString clsKivo::httpGet(const QString &, Dictionary *, bool) { throw std::logic_error("not implemented yet"); }
}
