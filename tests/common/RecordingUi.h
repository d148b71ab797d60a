// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/UiServices.h"

#include <QList>
#include <QQueue>
#include <QStringList>

namespace kivotest {

// Stands in for message boxes, browser windows and file dialogs; installs
// itself while alive so no test blocks on a dialog or starts a browser.
class RecordingUi final : public kivo::UiServices
{
public:
    RecordingUi() { kivo::setUiServices(this); }
    ~RecordingUi() override { kivo::setUiServices(nullptr); }

    void showMessage(const QString &text) override { messages.append(text); }
    void openInBrowser(const QString &url) override { openedUrls.append(url); }
    QString getOpenFileName(const kivo::FileDialogOptions &options) override
    {
        dialogs.append(options);
        return fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
    }

    QStringList messages;
    QStringList openedUrls;
    QList<kivo::FileDialogOptions> dialogs;
    QQueue<QString> fileAnswers; // next answers of the file dialog; empty = cancel
};

} // namespace kivotest
