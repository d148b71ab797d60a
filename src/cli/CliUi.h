// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UiServices.h"

namespace kivo {

// The window's message boxes as lines on standard error; a browser window
// only when the user asked for one; no file dialogs.
class CliUi final : public UiServices
{
public:
    explicit CliUi(bool openBrowser)
        : m_openBrowser(openBrowser)
    {
    }
    void showMessage(const QString &text) override;
    void openInBrowser(const QString &url) override;
    QString getOpenFileName(const FileDialogOptions &options) override;

private:
    bool m_openBrowser;
};

// Text on standard error, one line, as UTF-8.
void printError(const QString &text);

} // namespace kivo
