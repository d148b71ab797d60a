// SPDX-License-Identifier: MIT
#pragma once

#include "client/clsKivo.h"
#include "platform/HandlerRunner.h"
#include "requestlog/RequestLog.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QCloseEvent;
class QTabWidget;

namespace kivo {

class PostTab;
class AuthTab;
class BusyIndicator;
class UploadProgress;
class DocumentView;
class PictureView;
class RequestLogDock;
class RequestRecorder;
class ApiExplorerTab;
class SignatureTab;

// Form_Weibo, the main window: the tab control with the four tabs, the one client object,
// opening and closing, and the status bar.
class Form_Weibo : public QMainWindow, public HandlerRunner
{
    Q_OBJECT
public:
    // Builds the tabs and runs the opening sequence.
    explicit Form_Weibo(QWidget *parent = nullptr);
    ~Form_Weibo() override;

    clsKivo &client() { return m_client; }

    // Runs one event handler. A failure (transport or any other) shows one
    // message with its description; nothing ends the program.
    void runHandler(const std::function<void()> &handler) override;

    // Twips (1/1440 inch) to pixels at the screen's DPI.
    int twipsToPixels(int twips) const;

    // The directory the window takes for AppDir when it opens; empty means
    // AppDir() itself. Lets tests keep their settings file in a folder of their own.
    static void setAppDirForTests(const QString &dir);

    // Closes the window the normal way (tokens written) on a signal; a failed
    // write is reported on stderr, since nobody may be there to dismiss a box.
    void closeFromSignal();
    bool isClosed() const { return m_closed; }

    PictureView *web() const;
    DocumentView *web3() const;

    PostTab *postTab() const { return m_postTab; }
    AuthTab *authTab() const { return m_authTab; }
    ApiExplorerTab *apiExplorerTab() const { return m_apiTab; }
    SignatureTab *signatureTab() const { return m_signatureTab; }
    RequestLog &requestLog() { return m_requestLog; }
    RequestLogDock *requestLogDock() const { return m_requestDock; }

signals:
    // The close went through: tokens written, window gone. The program ends here.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void openingSequence();
    void cancelUpload();
    void closingSequence();

    clsKivo m_client;
    QTabWidget *m_tabs = nullptr;
    BusyIndicator *m_busy = nullptr;
    UploadProgress *m_upload = nullptr;
    PostTab *m_postTab = nullptr;
    AuthTab *m_authTab = nullptr;
    ApiExplorerTab *m_apiTab = nullptr;
    SignatureTab *m_signatureTab = nullptr;
    RequestLog m_requestLog;
    std::unique_ptr<RequestRecorder> m_recorder;
    RequestLogDock *m_requestDock = nullptr;
    bool m_closed = false; // closing sequence ran
    bool m_settingsRefused = false; // the settings folder is not to be used
    bool m_closePending = false; // close asked for while a request ran
    bool m_cancelPending = false; // the user stopped the body on its way
    bool m_closeFromSignal = false;
    int m_handlerDepth = 0;
};

} // namespace kivo
