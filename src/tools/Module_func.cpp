/*
 * Each function here throws std::logic_error whatever its arguments are, so a call never returns a
 * value to its caller.
 */
#include "tools/Module_func.h"
#include <stdexcept>
namespace kivo {
QString RegexExtract(const QString &, const QString &, const QString &, const QString &, bool) { throw std::logic_error("not implemented yet"); }
QString RegexReplace(const QString &, const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
bool FileExistsOnDisk(const QString &) { throw std::logic_error("not implemented yet"); }
}
