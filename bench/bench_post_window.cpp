// SPDX-License-Identifier: MIT
// The picture post as a user makes it: the picture chosen on the post tab (its
// preview included), 配图 ticked, then from the click on 发布 to the answer in
// Text_R. Each click in a fresh process (the first click of a new window),
// alternating with curl -F of the same file to the same sink on 127.0.0.1:
// the C sink reading 4 MiB at a time (fast), 64 KiB every 5 ms (slow), behind
// nginx with TLS (tls over HTTP/2, tls-http1 over HTTP/1.1; the program
// trusting its certificate through SSL_CERT_FILE, curl through --cacert), and
// the fast one with the picture dropped from the page cache before each post
// (uncached). UploadBench.h's drive() tells the sizes of each and the
// variables that change them.
//
//   bench_post_window [MiB,MiB,... (50,200,1024)] [rounds (5)] [fast,slow,tls,tls-http1,uncached]
//                     [MiB for memory only]
//
// Goals: click to answer <= 1.05 x curl -F (medians); the window's peak memory
// (VmHWM) at most 32 MiB above what it held before the click, whatever the
// picture's size. The sink runs in a child process of its own. Exit status 1
// when a goal is missed, 2 when the bench cannot run.

#include "UploadBench.h"

#include "client/clsKivo.h"
#include "platform/gui/RawTextBox.h"
#include "platform/system/Clock.h"
#include "platform/system/UiServices.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace uploadbench;

namespace {

template <typename T> T *control(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found) {
        std::fprintf(stderr, "no control %s\n", name);
        std::exit(2);
    }
    return found;
}

// One click in this fresh process: the window opened, the picture chosen,
// then 发布 until the answer is in Text_R.
int oneClick(int argc, char **argv, const std::string &url, const std::string &picture, long long bytes)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchsupport::RecordingUi ui;
    ui.picture = QString::fromStdString(picture);
    kivo::setUiServices(&ui);
    QTemporaryDir settingsDir;
    kivo::Form_Weibo::setAppDirForTests(settingsDir.path());
    auto *window = new kivo::Form_Weibo;
    kivo::clsKivo &client = window->client();
    // The address without "/t/add_pic": the post tab adds it.
    client.c_baseUrl = QString::fromStdString(url.substr(0, url.size() - 10)) + QStringLiteral("/{0}");
    client.c_App_Key = QStringLiteral("appkey");
    client.c_accesstoken2_0 = QStringLiteral("token");
    client.c_expiretime2_0 = QStringLiteral("7200");
    client.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());
    window->showMaximized();
    QApplication::processEvents();
    control<QAbstractButton>(window, "Cmd_Sel")->click();
    control<QCheckBox>(window, "Check_pic")->setChecked(true);
    QApplication::processEvents();
    auto *publish = control<QAbstractButton>(window, "Cmd_Publish");
    auto *answerBox = control<kivo::RawTextBox>(window, "Text_R");
    // A user clicks on a window already painted: nothing of the choice above
    // is left to paint inside the click.
    window->repaint();
    QApplication::processEvents();
    const long base = statusKiB("VmHWM:");

    QElapsedTimer timer;
    timer.start();
    publish->click();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long peak = statusKiB("VmHWM:");
    const QString answer = answerBox->rawText();
    if (!answer.startsWith(QStringLiteral("received ")) || answer.mid(9).toLongLong() < bytes
        || !ui.messages.isEmpty()) {
        std::fprintf(stderr, "the post failed: %s %s\n", qUtf8Printable(answer),
            qUtf8Printable(ui.messages.join(QStringLiteral("; "))));
        return 2;
    }
    printOne(seconds, base, peak);
    delete window;
    kivo::setUiServices(nullptr);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0)
        return oneClick(argc, argv, argv[2], argv[3], std::atoll(argv[4]));
    return drive(argc, argv, "post_window", 1.05, 32);
}
