// SPDX-License-Identifier: MIT
#pragma once

// What the benches through the real window share: the process they run in,
// the window opened as a user sees it, and for the API explorer the list
// file and the documentation site its pages come from.

#include "BenchSupport.h"

#include "modules/Module_ini.h"
#include "platform/system/UiServices.h"
#include "shell/gui/Form_Weibo.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace benchsupport {

using namespace Qt::StringLiterals;

// Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise; chosen
// before the application starts, which reads it.
struct OffscreenUnlessSet
{
    OffscreenUnlessSet()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

// The process of a bench through the window: the application, the messages
// the window would show, and a fresh folder the program runs from.
class WindowBench : private OffscreenUnlessSet
{
public:
    WindowBench(int &argc, char **argv)
        : app(argc, argv)
    {
        kivo::setUiServices(&ui);
        kivo::Form_Weibo::setAppDirForTests(dir.path());
    }
    ~WindowBench() { kivo::setUiServices(nullptr); }
    WindowBench(const WindowBench &) = delete;
    WindowBench &operator=(const WindowBench &) = delete;

    QApplication app;
    RecordingUi ui;
    QTemporaryDir dir;
};

// Shows the window at a desktop size, not maximised, on tab `tab` when one is
// given, and lets it settle.
inline void showWindow(kivo::Form_Weibo &window, int tab = -1)
{
    window.setWindowState(Qt::WindowNoState);
    window.resize(1280, 800);
    if (tab >= 0)
        window.findChild<QTabWidget *>(u"SSTab1"_s)->setCurrentIndex(tab);
    window.show();
    QCoreApplication::processEvents();
}

// Paints `w` now and handles what that posted.
inline void settle(QWidget *w)
{
    w->repaint();
    QCoreApplication::processEvents();
}

// List and settings files are GBK on disk.
inline bool writeGbk(const QString &path, const QString &text)
{
    QStringEncoder gbk("GBK");
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(gbk.encode(text)) >= 0;
}

// A documentation site on 127.0.0.1 in the bench's own process (a request's
// own event loop serves it): every request gets `page`, then the connection
// closes.
class PageServer : public QTcpServer
{
public:
    QByteArray page = u"<p>请求参数</p><table><tr><td>format</td></tr></table>"_s.toUtf8();

    PageServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                        + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

// A bench of the API explorer: the window's process with its documentation
// site and its list file.
class ExplorerBench : public WindowBench
{
public:
    using WindowBench::WindowBench;

    // Starts the site and points the settings at it; false when the bench
    // cannot run.
    bool serveDocumentation()
    {
        if (!dir.isValid() || !docs.listen(QHostAddress::LocalHost, 0))
            return false;
        kivo::setIniPath(dir.filePath(u"setting.ini"_s));
        kivo::SetIniValue(
            kivo::settingsSection(), u"docRoot"_s, u"http://127.0.0.1:%1"_s.arg(docs.serverPort()));
        return true;
    }

    bool writeList(const QString &text) const { return writeGbk(dir.filePath(u"kivoapi.txt"_s), text); }

    PageServer docs;
};

} // namespace benchsupport
