#include "platform/UiServices.h"
#include "platform/gui/QtUiServices.h"
#include "shell/gui/Form_Weibo.h"
#include "shell/gui/SignalWatcher.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    kivo::QtUiServices ui;
    kivo::setUiServices(&ui);

    int rc = 0;
    {
        // Watching before the window opens: a signal during opening still
        // reaches the closing sequence once the event loop runs.
        kivo::SignalWatcher watcher({ SIGTERM, SIGINT, SIGHUP });
        kivo::Form_Weibo window;
        QObject::connect(&watcher, &kivo::SignalWatcher::signalReceived, &window,
                         &kivo::Form_Weibo::closeFromSignal);
        // Also ends nested loops (an open message box), which the last
        // window closing alone would not.
        QObject::connect(&window, &kivo::Form_Weibo::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        window.showMaximized();
        rc = app.exec();
    }
    kivo::setUiServices(nullptr);
    return rc;
}
