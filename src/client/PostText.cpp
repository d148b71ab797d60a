#include "client/PostText.h"

using namespace Qt::StringLiterals;

namespace kivo {

QString escapeFormText(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'%', u"%25"_s); // first, so the escapes below stay intact
    escaped.replace(u'&', u"%26"_s);
    escaped.replace(u'+', u"%2B"_s);
    return escaped;
}

} // namespace kivo
