// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

// Title of every message box.
inline QString appTitle()
{
    return QStringLiteral("微博");
}

struct FileDialogOptions
{
    QString title;
    QString initialPath; // a folder, or a file's path (then open in its folder with it selected)
    QString fileName; // preset file name
    QString filter; // "desc|pattern|desc|pattern..." as the picture dialog gives it
    int filterIndex = 1; // 1-based
    bool fileMustExist = false;
};

// Everything that shows a message, opens a browser window or a file dialog.
// The widgets layer installs the real one; tests install recorders.
class UiServices
{
public:
    virtual ~UiServices() = default;
    virtual void showMessage(const QString &text) = 0; // one OK button, title appTitle()
    virtual void openInBrowser(const QString &url) = 0; // outside browser window
    virtual QString getOpenFileName(const FileDialogOptions &options) = 0; // empty when cancelled
};

UiServices &ui();
void setUiServices(UiServices *services); // nullptr restores the fallback (stderr, no browser)

} // namespace kivo
