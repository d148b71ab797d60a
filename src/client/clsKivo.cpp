#include "client/clsKivo.h"
#include <stdexcept>
namespace kivo {
QString clsKivo::BuildPostContent(Dictionary &) { throw std::logic_error("not implemented yet"); }
QString clsKivo::strUrlEnCode(const QString &) const { throw std::logic_error("not implemented yet"); }
void clsKivo::SortDictionary(Dictionary &, int) { throw std::logic_error("not implemented yet"); }
QString formatTokenTime(const QDateTime &) { throw std::logic_error("not implemented yet"); }
QDateTime parseTokenTime(const QString &) { throw std::logic_error("not implemented yet"); }
}
