// SPDX-License-Identifier: MIT
#include "platform/gui/QtUiServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

QWidget *dialogParent()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

} // namespace

QStringList qtNameFilters(const QString &filter)
{
    QStringList result;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString &description = parts.at(i);
        const QString &pattern = parts.at(i + 1);
        // Qt takes the patterns from the last parentheses of the text, separated by blanks.
        const QString patterns = pattern.split(u';', Qt::SkipEmptyParts).join(u' ');
        if (description.endsWith(u'(' + patterns + u')'))
            result.append(description);
        else
            result.append(description + u" ("_s + patterns + u')');
    }
    return result;
}

void QtUiServices::setUpMessageBox(QMessageBox &box, const QString &text)
{
    box.setWindowTitle(appTitle());
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
}

void QtUiServices::showMessage(const QString &text)
{
    QMessageBox box(dialogParent());
    setUpMessageBox(box, text);
    box.exec();
}

void QtUiServices::openInBrowser(const QString &url)
{
    // The launcher may fail after it started, so the address is always left
    // where the user can copy it and open it by hand.
    if (auto *window = qobject_cast<QMainWindow *>(QApplication::activeWindow()))
        window->statusBar()->showMessage(u"浏览器窗口："_s + url);
    if (!QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)))
        showMessage(u"无法打开浏览器，请手动打开：\r\n"_s + url);
}

void QtUiServices::setUpFileDialog(QFileDialog &dialog, const FileDialogOptions &options)
{
    // Qt's own dialog behaves the same on every desktop and honours every option here.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(options.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(options.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);

    const QStringList filters = qtNameFilters(options.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const int index = options.filterIndex - 1;
        dialog.selectNameFilter(filters.value(index >= 0 && index < filters.size() ? index : 0));
    }

    QString selected = options.fileName;
    if (!options.initialPath.isEmpty()) {
        const QFileInfo initial(options.initialPath);
        if (initial.isDir()) {
            dialog.setDirectory(initial.absoluteFilePath());
        } else {
            // A file's path: open in its folder with that file chosen.
            dialog.setDirectory(initial.absolutePath());
            if (selected.isEmpty())
                selected = initial.fileName();
        }
    }
    if (!selected.isEmpty())
        dialog.selectFile(selected);
}

QString QtUiServices::getOpenFileName(const FileDialogOptions &options)
{
    QFileDialog dialog(dialogParent());
    setUpFileDialog(dialog, options);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first());
}

} // namespace kivo
