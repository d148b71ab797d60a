// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/UiServices.h"

#include <QStringList>

class QFileDialog;
class QMessageBox;

namespace kivo {

// The real message boxes, browser windows and file dialog of the program.
class QtUiServices final : public UiServices
{
public:
    void showMessage(const QString &text) override;
    void openInBrowser(const QString &url) override;
    QString getOpenFileName(const FileDialogOptions &options) override;

    // The settings a dialog gets before it is shown; apart so they can be checked.
    static void setUpMessageBox(QMessageBox &box, const QString &text);
    static void setUpFileDialog(QFileDialog &dialog, const FileDialogOptions &options);
};

// "desc|pattern|desc|pattern" as the callers write it, in Qt's "desc (patterns)" form.
QStringList qtNameFilters(const QString &filter);

} // namespace kivo
