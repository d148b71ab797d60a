// SPDX-License-Identifier: MIT
#include "tools/ApiList.h"

#include "modules/Module_func.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace kivo {

QStringList apiListLines(const QString &text)
{
    if (text.isEmpty())
        return {};
    // "a\r\nb\n" splits into "a\r", "b" and an empty piece; the last is dropped and the CR
    // chopped, leaving "a" and "b". Empty lines in the middle stay, so indexes match the file.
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
    // Empty fields are kept and count towards the five: "a||b|c|d" parses, with an empty apiPath.
    const QStringList fields = line.split(u'|');
    if (fields.size() < 5)
        return std::nullopt;
    return ApiLine { line, fields[0], fields[1], fields[2], fields[3], fields[4] };
}

QString shownLine(const QString &line)
{
    if (line.size() <= kShownLineLength)
        return line;
    // When unit 1000 is the first half of a surrogate pair, the cut moves to 999 so that no half
    // character is shown.
    qsizetype cut = kShownLineLength;
    if (line[cut - 1].isHighSurrogate())
        --cut;
    return line.first(cut) + u"…"_s;
}

QStringList parameterNames(const QString &paramTemplate)
{
    // "a=&b=&c" gives a, b and c; a template that ends in "=&" gives an empty last name.
    const QString separator = u"=&"_s;
    return paramTemplate.contains(separator) ? paramTemplate.split(separator) : QStringList { paramTemplate };
}

ApiListFile loadApiList(const QString &path, const QString &codePage)
{
    if (!FileExistsOnDisk(path))
        return { {}, u"API接口列表文件丢失!"_s };
    // A FIFO would hold the window in open() until some writer came, a device
    // such as /dev/zero would be read until memory ran out.
    QFile file(path);
    // The isFile() test must stay to the left of open(), since || then skips the opening for
    // anything that is not a regular file.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return { {}, u"文件"_s + path + u"无法被打开，请检查是否存在!"_s };
    const QByteArray bytes = file.readAll();
    file.close();
    return apiListFromBytes(bytes, codePage);
}

ApiListFile apiListFromBytes(const QByteArray &bytes, const QString &codePage)
{
    // The code page is looked up by name, and an unknown name leaves the decoder invalid, so this
    // is checked before any decoding.
    QStringDecoder decoder(codePage.toLatin1().constData());
    if (!decoder.isValid())
        return { {}, u"无法识别的代码页“"_s + codePage + u"”，API接口列表文件未能读取!"_s };
    ApiListFile list { apiListLines(decoder.decode(bytes)), {} };
    // A file holding just a line break has one empty line, so it does not get this message.
    if (list.lines.isEmpty())
        list.message = u"API接口列表文件是空的，没有可载入的API接口!"_s;
    return list;
}

} // namespace kivo
