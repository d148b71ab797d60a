// SPDX-License-Identifier: MIT
#include "cli/CliUi.h"

#include <QProcess>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace kivo {

void printError(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void CliUi::showMessage(const QString &text)
{
    printError(text);
}

void CliUi::openInBrowser(const QString &url)
{
    if (!m_openBrowser)
        return;
    // The desktop's own opener: a browser the user chose, no display needed here.
    if (!QProcess::startDetached(u"xdg-open"_s, { url }))
        printError(u"无法打开浏览器（xdg-open）"_s);
}

QString CliUi::getOpenFileName(const FileDialogOptions &)
{
    return {};
}

} // namespace kivo
