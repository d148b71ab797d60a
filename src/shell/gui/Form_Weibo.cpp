// SPDX-License-Identifier: MIT
#include "shell/gui/Form_Weibo.h"

#include "auth/gui/AuthTab.h"
#include "client/ClientSecrets.h"
#include "client/SettingsBinding.h"
#include "client/gui/PostTab.h"
#include "modules/Module_Comfun.h"
#include "modules/Module_ini.h"
#include "platform/gui/BusyIndicator.h"
#include "platform/gui/Controls.h"
#include "platform/gui/DocumentView.h"
#include "platform/gui/PictureView.h"
#include "platform/gui/UploadProgress.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "platform/settings/SettingsLocation.h"
#include "platform/system/Dictionary.h"
#include "platform/system/UiServices.h"
#include "requestlog/RequestRecorder.h"
#include "requestlog/gui/RequestLogDock.h"
#include "shell/SettingsOpening.h"
#include "tools/gui/ApiExplorerTab.h"
#include "tools/gui/SignatureTab.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <new>

using namespace Qt::StringLiterals;

namespace kivo {

void Form_Weibo::setAppDirForTests(const QString &dir)
{
    kivo::setAppDirForTests(dir);
}

Form_Weibo::Form_Weibo(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(u"Form_Weibo"_s);
    setWindowTitle(u"微博"_s);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(u"SSTab1"_s);
    m_postTab = new PostTab(m_client, *this);
    m_authTab = new AuthTab(m_client, *this);
    m_apiTab = new ApiExplorerTab(m_client, *this);
    m_signatureTab = new SignatureTab(m_client, *this);
    m_tabs->addTab(m_postTab, u"发微博"_s);
    m_tabs->addTab(m_authTab, u"演示授权过程"_s);
    m_tabs->addTab(m_apiTab, u"演示API接口"_s);
    m_tabs->addTab(m_signatureTab, u"计算signature"_s);
    setCentralWidget(m_tabs);
    m_busy = new BusyIndicator(statusBar(), this);
    XmlHttp::setObserver(m_busy);
    m_recorder = std::make_unique<RequestRecorder>(m_requestLog);
    m_upload = new UploadProgress([this] { cancelRequest(); }, statusBar());
    statusBar()->addPermanentWidget(m_upload);
    m_busy->allowInput(m_upload);
    m_busy->setOnCancel([this] { cancelRequest(); });
    // The upload's own 取消 stands beside its bar while it shows.
    m_busy->setHideCancel([this] { return !m_upload->isHidden(); });
    m_requestDock = new RequestLogDock(
        m_requestLog, [this] { return clientKnownValues(m_client); },
        [] { return SettingsLocation::choose(AppDir()).createCacheDir(); }, this);
    m_requestDock->installInto(this);
    // Every value the client holds, from the settings at start to each token
    // renewed, stays hidden in the request panel for the whole run.
    connect(&m_requestLog, &RequestLog::recordAdded, this,
        [this] { m_requestLog.holdValues(clientKnownValues(m_client)); });
    // The figures of the last answer belong to it, not to the request now running.
    m_busy->setOnStarted([this] { m_requestDock->clearAnswerSummary(); });
    m_requestDock->setResender(
        [this](const ResendRequest &request) { runHandler([&] { m_client.resend(request); }); });
    openingSequence();
}

Form_Weibo::~Form_Weibo()
{
    // A program that ends without closing its window still keeps its tokens.
    closingSequence();
    XmlHttp::setObserver(nullptr);
    // The panel reads the log: it goes first.
    delete m_requestDock;
    m_recorder.reset();
}

int Form_Weibo::twipsToPixels(int twips) const
{
    return kivo::twipsToPixels(this, twips);
}

PictureView *Form_Weibo::web() const
{
    return m_postTab->web();
}

DocumentView *Form_Weibo::web3() const
{
    return m_apiTab->web3();
}

QRect Form_Weibo::restoredGeometry(const QRect &available)
{
    // Every tab shows whole at kRestoredSize; a larger screen gives 80 % of
    // itself, a smaller one all it has.
    const QSize size(std::min(available.width(), std::max(kRestoredSize.width(), available.width() * 4 / 5)),
        std::min(available.height(), std::max(kRestoredSize.height(), available.height() * 4 / 5)));
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(available.center());
    return placed;
}

void Form_Weibo::openingSequence()
{
    // What restoring from maximized gives, and what the window opens at where
    // nothing maximizes it (no window manager).
    if (const QScreen *shown = screen())
        setGeometry(restoredGeometry(shown->availableGeometry()));
    setWindowState(windowState() | Qt::WindowMaximized);

    // An installed program keeps its settings in the user's folder. A folder
    // someone else controls is not used at all: the window opens with empty
    // fields and keeps nothing.
    const QString refusal = openSettings(m_client, SettingsLocation::choose(AppDir()));
    m_settingsRefused = !refusal.isEmpty();
    if (m_settingsRefused)
        ui().showMessage(refusal);
    m_requestLog.holdValues(clientKnownValues(m_client));

    web()->navigate(u"about:blank"_s);
    web3()->navigate(u"about:blank"_s);

    m_authTab->showKeyAndSecret(m_client.c_App_Key, m_client.c_App_Secret);
    m_authTab->updateTokenLine();

    m_postTab->updateCounter();

    m_tabs->setCurrentIndex(2);
}

void Form_Weibo::closingSequence()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_settingsRefused)
        return;

    const UnsavedSettings unsaved = saveTokens(m_client);
    if (unsaved.isEmpty())
        return;

    // Tokens just obtained would be lost without a word: say which ones.
    const QString text = unsavedSettingsMessage(unsaved);
    if (m_closeFromSignal)
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    else
        ui().showMessage(text);
}

void Form_Weibo::closeEvent(QCloseEvent *event)
{
    if (!m_closed && XmlHttp::busy()) {
        // The request's handler is still on the stack: end the request and let
        // runHandler finish the close once that handler has returned. A request
        // started outside any handler gets the close retried from the loop.
        m_closePending = true;
        XmlHttp::abortRunning();
        event->ignore();
        if (m_handlerDepth == 0)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    closingSequence();
    event->accept();
    emit closed();
}

void Form_Weibo::closeFromSignal()
{
    m_closeFromSignal = true;
    if (m_closed)
        emit closed(); // closed before, but something kept the program alive
    else
        close();
}

void Form_Weibo::runHandler(const std::function<void()> &handler)
{
    ++m_handlerDepth;
    QString failure;
    bool failed = false;
    try {
        handler();
    } catch (const KivoError &e) {
        failed = true;
        failure = e.description();
    } catch (const std::bad_alloc &) {
        failed = true;
        failure = u"内存不足，操作没有完成。"_s; // what() is the library's "std::bad_alloc"
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
    }
    --m_handlerDepth;
    // A handler may have saved a new secret or been handed a new token.
    m_requestLog.holdValues(clientKnownValues(m_client));

    if (m_closePending) {
        // The failure is the request aborted for the close: no message.
        if (m_handlerDepth == 0)
            close();
        return;
    }
    if (m_cancelPending && m_handlerDepth == 0) {
        // The failure is the request the user stopped: said once, in the status bar.
        m_cancelPending = false;
        if (failed) {
            statusBar()->showMessage(m_cancelledUpload ? u"已取消发送"_s : u"已取消"_s);
            return;
        }
    }
    if (failed)
        ui().showMessage(failure.isEmpty() ? u"操作失败。"_s : failure);
    // Any step or call may have changed the tokens.
    if (m_handlerDepth == 0 && m_authTab)
        m_authTab->updateTokenLine();
}

void Form_Weibo::cancelRequest()
{
    if (!XmlHttp::busy() || m_cancelPending)
        return;
    m_cancelledUpload = !m_upload->isHidden();
    // A request outside any handler has nobody to report its end: say it here.
    m_cancelPending = m_handlerDepth > 0;
    if (!m_cancelPending)
        m_busy->showWhenDone(m_cancelledUpload ? u"已取消发送"_s : u"已取消"_s);
    XmlHttp::abortRunning();
}

} // namespace kivo
