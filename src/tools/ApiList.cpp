#include "tools/ApiList.h"

using namespace Qt::StringLiterals;

namespace kivo {

QStringList apiListLines(const QString &text)
{
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(u'\n');
    if (text.endsWith(u'\n'))
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines;
}

std::optional<ApiLine> parseApiLine(const QString &line)
{
    const QStringList fields = line.split(u'|');
    if (fields.size() < 5)
        return std::nullopt;
    return ApiLine { fields[0], fields[1], fields[2], fields[3], fields[4] };
}

QStringList parameterNames(const QString &paramTemplate)
{
    const QString separator = u"=&"_s;
    return paramTemplate.contains(separator) ? paramTemplate.split(separator) : QStringList { paramTemplate };
}

} // namespace kivo
