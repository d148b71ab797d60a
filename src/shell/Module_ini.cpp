/*
 * Each of the four functions throws std::logic_error whatever its arguments, so control leaves by
 * exception and no value comes back.
 */
#include "shell/Module_ini.h"
#include <stdexcept>
namespace kivo {
void setIniPath(const QString &) { throw std::logic_error("not implemented yet"); }
QString iniPath() { throw std::logic_error("not implemented yet"); }
QString GetIniValue(const QString &, const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
bool SetIniValue(const QString &, const QString &, const QString &, QString *) { throw std::logic_error("not implemented yet"); }
}
