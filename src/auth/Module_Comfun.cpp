/*
 * AppDir asks Qt for the folder of the running program and drops one closing separator.
 */
#include "auth/Module_Comfun.h"
#include <QCoreApplication>
#include <stdexcept>
namespace kivo {
QString AppDir()
{
    QString dir = QCoreApplication::applicationDirPath();
    // A root folder loses its separator too: "C:/" comes back as "C:", and "/" as an empty string.
    if (dir.endsWith(u'/') || dir.endsWith(u'\\'))
        dir.chop(1);
    return dir;
}
QString RandomNonce(int) { throw std::logic_error("not implemented yet"); }
void setNonceSource(std::function<QString(int)>) { throw std::logic_error("not implemented yet"); }
QString OAuthTimestamp() { throw std::logic_error("not implemented yet"); }
QString HmacSha1Base64(const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
QString ReadTextFile(const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
}
