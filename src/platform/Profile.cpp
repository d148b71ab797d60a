#include "platform/Profile.h"
#include <stdexcept>
namespace kivo::Profile {
ReadResult read(const QString &, const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
bool write(const QString &, const QString &, const QString &, const QString &, QString *) { throw std::logic_error("not implemented yet"); }
}
