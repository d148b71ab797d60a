#include "shell/gui/Form_Weibo.h"

#include "auth/Module_Comfun.h"
#include "auth/gui/AuthTab.h"
#include "platform/Dictionary.h"
#include "platform/UiServices.h"
#include "platform/XmlHttp.h"
#include "platform/gui/BusyIndicator.h"
#include "platform/gui/DocumentView.h"
#include "platform/gui/PictureView.h"
#include "shell/KivoConfig.h"
#include "shell/Module_ini.h"
#include "shell/gui/PostTab.h"
#include "tools/gui/ApiExplorerTab.h"
#include "tools/gui/SignatureTab.h"

#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

struct Setting
{
    QString key;
    QString clsKivo::*field;
};

// The sixteen keys read at opening, in reading order; the last nine are the
// tokens written back at closing, in writing order.
const QList<Setting> &settings()
{
    static const QList<Setting> list = {
        { u"baseUrl"_s, &clsKivo::c_baseUrl },
        { u"request_tokenUrl"_s, &clsKivo::c_request_tokenUrl },
        { u"authorizeUrl"_s, &clsKivo::c_authorizeUrl },
        { u"tokenUrl"_s, &clsKivo::c_tokenUrl },
        { u"App_Key"_s, &clsKivo::c_App_Key },
        { u"App_Secret"_s, &clsKivo::c_App_Secret },
        { u"redirect_uri"_s, &clsKivo::c_redirect_uri },
        { u"oauth_token"_s, &clsKivo::c_oauth_token },
        { u"oauth_token_secret"_s, &clsKivo::c_oauth_token_secret },
        { u"oauth_verifier"_s, &clsKivo::c_oauth_verifier },
        { u"access_token"_s, &clsKivo::c_access_token },
        { u"access_token_secret"_s, &clsKivo::c_access_token_secret },
        { u"accesstoken2_0"_s, &clsKivo::c_accesstoken2_0 },
        { u"refreshtoken2_0"_s, &clsKivo::c_refreshtoken2_0 },
        { u"expiretime2_0"_s, &clsKivo::c_expiretime2_0 },
        { u"getTokenTime"_s, &clsKivo::c_getTokenTime },
    };
    return list;
}

constexpr qsizetype firstToken = 7;

} // namespace

void Form_Weibo::setAppDirForTests(const QString &dir)
{
    kivo::setAppDirForTests(dir);
}

Form_Weibo::Form_Weibo(QWidget *parent)
    : QMainWindow(parent)
{
    buildUi();
    m_busy = new BusyIndicator(statusBar(), this);
    XmlHttp::setObserver(m_busy);
    m_postTab = new PostTab(this);
    m_authTab = new AuthTab(this);
    m_apiTab = new ApiExplorerTab(this);
    m_signatureTab = new SignatureTab(this);
    openingSequence();
}

Form_Weibo::~Form_Weibo()
{
    // A program that ends without closing its window still keeps its tokens.
    closingSequence();
    XmlHttp::setObserver(nullptr);
}

int Form_Weibo::twipsToPixels(int twips) const
{
    return int(std::lround(twips * double(logicalDpiX()) / 1440.0));
}

void Form_Weibo::openingSequence()
{
    setWindowState(windowState() | Qt::WindowMaximized);

    setIniPath(AppDir() + u"/setting.ini"_s);

    m_web->navigate(u"about:blank"_s);
    m_web3->navigate(u"about:blank"_s);

    const QString section = settingsSection();
    QStringList values;
    for (const Setting &s : settings())
        values.append(GetIniValue(section, s.key, QString()));
    for (qsizetype i = 0; i < settings().size(); ++i)
        m_client.*(settings().at(i).field) = values.at(i);

    findChild<QLineEdit *>(u"Txt_AppKey"_s)->setText(m_client.c_App_Key);
    findChild<QLineEdit *>(u"Txt_AppSecret"_s)->setText(m_client.c_App_Secret);

    m_postTab->updateCounter();

    const KivoConfig config = KivoConfig::load(iniPath());
    setKivoConfig(config);
    XmlHttp::setTimeoutSeconds(config.timeoutSeconds);

    findChild<QTabWidget *>(u"SSTab1"_s)->setCurrentIndex(2);
}

void Form_Weibo::closingSequence()
{
    if (m_closed)
        return;
    m_closed = true;

    const QString section = settingsSection();
    QStringList unsaved;
    QString reason;
    for (qsizetype i = firstToken; i < settings().size(); ++i) {
        const Setting &s = settings().at(i);
        QString error;
        bool written = false;
        try {
            written = SetIniValue(section, s.key, m_client.*(s.field), &error);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!written) {
            unsaved.append(s.key);
            if (reason.isEmpty())
                reason = error;
        }
    }
    if (unsaved.isEmpty())
        return;

    // Tokens just obtained would be lost without a word: say which ones.
    QString text = u"设置文件"_s + QDir::toNativeSeparators(iniPath()) + u"无法写入，以下项目未保存："_s
        + unsaved.join(u", "_s);
    if (!reason.isEmpty())
        text += u"\n"_s + reason;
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
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
    }
    --m_handlerDepth;

    if (m_closePending) {
        // The failure is the request aborted for the close: no message.
        if (m_handlerDepth == 0)
            close();
        return;
    }
    if (failed)
        ui().showMessage(failure.isEmpty() ? u"操作失败。"_s : failure);
}

} // namespace kivo
