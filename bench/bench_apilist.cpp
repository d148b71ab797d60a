// SPDX-License-Identifier: MIT
// Loading an API list file whose lines are huge: one line of 50 MB, and a
// line with 20,000 parameters, from the file on disk to the parameter names
// of the chosen line.
#include "tools/ApiList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

bool run(const char *name, const QString &dir, const QString &line, qsizetype names, int repeats)
{
    const QString path = dir + QStringLiteral("/kivoapi.txt");
    {
        QFile file(path);
        QStringEncoder gbk("GBK");
        if (!file.open(QIODevice::WriteOnly) || file.write(gbk.encode(line + QStringLiteral("\r\n"))) < 0)
            return false;
    }
    double loadBest = 1e9, chooseBest = 1e9;
    bool ok = true;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        const kivo::ApiListFile list = kivo::loadApiList(path, QStringLiteral("GBK"));
        loadBest = std::min(loadBest, timer.nsecsElapsed() / 1e9);
        ok = ok && list.lines.size() == 1 && list.message.isEmpty();
        if (!ok)
            break;
        timer.restart();
        const std::optional<kivo::ApiLine> fields = kivo::parseApiLine(list.lines.first());
        const QStringList parameters = fields ? kivo::parameterNames(fields->paramTemplate) : QStringList();
        chooseBest = std::min(chooseBest, timer.nsecsElapsed() / 1e9);
        ok = ok && fields && parameters.size() == names;
    }
    std::printf("RESULT apilist variant=%s mib=%.1f load_s=%.4f parse_s=%.4f %s\n", name,
        QFileInfo(path).size() / 1048576.0, loadBest, chooseBest, ok ? "ok" : "FAILED");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    bool ok = true;

    // One 50 MB line: a title of 50 MB before the other fields.
    const QString longLine
        = QString(50 * 1024 * 1024, u'x') + QStringLiteral("|t/add|format=&content|post|/doc/t/add");
    ok &= run("oneline50mb", dir.path(), longLine, 2, 3);

    QStringList names;
    for (int i = 0; i < 20000; ++i)
        names.append(QStringLiteral("param_%1").arg(i));
    const QString manyLine
        = QStringLiteral("many|t/add|") + names.join(QStringLiteral("=&")) + QStringLiteral("|post|/doc");
    ok &= run("params20000", dir.path(), manyLine, 20000, 5);
    return ok ? 0 : 1;
}
