// The picture post as a user makes it: the picture chosen on the post tab (its
// preview included), 配图 ticked, then from the click on 发布 to the answer in
// Text_R, against the same sink on 127.0.0.1 as curl -F right after it.
//
//   bench_post_window [size-in-MiB (200)] [runs (3)]
//
// The sink runs in a child process, so VmHWM of this process is the window's
// alone. Exit status 1 when a goal is missed, 2 when the bench cannot run.

#include "UploadBench.h"

#include "client/clsKivo.h"
#include "platform/Clock.h"
#include "platform/UiServices.h"
#include "platform/gui/RawTextBox.h"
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

} // namespace

int main(int argc, char **argv)
{
    const long long sizeMiB = argc > 1 ? std::atoll(argv[1]) : 200;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const long long fileBytes = sizeMiB * 1024 * 1024;

    const Sink sink = startSink(); // before any Qt thread exists
    if (sink.pid < 0)
        return 2;
    char pathTemplate[] = "/tmp/kivo-bench-XXXXXX.jpg";
    const int tmpFd = ::mkstemps(pathTemplate, 4);
    if (tmpFd < 0 || !writePicture(pathTemplate, fileBytes)) {
        std::perror("picture");
        ::kill(sink.pid, SIGTERM);
        return 2;
    }
    ::close(tmpFd);
    const std::string picture = pathTemplate;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int exitCode = 0;
    std::vector<double> ours, theirs;
    long curlRss = 0;
    long baseRss = 0, peakHwm = 0;
    {
        QApplication app(argc, argv);
        // The picture dialog answers with the bench's picture; a message is a failure.
        benchsupport::RecordingUi ui;
        ui.picture = QString::fromStdString(picture);
        kivo::setUiServices(&ui);
        QTemporaryDir settingsDir;
        kivo::Form_Weibo::setAppDirForTests(settingsDir.path());
        auto *window = new kivo::Form_Weibo;
        kivo::clsKivo &client = window->client();
        client.c_baseUrl = QString::fromStdString(sink.url) + QStringLiteral("/{0}");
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
        baseRss = statusKiB("VmRSS:");

        for (int i = 0; i < runs && exitCode == 0; ++i) {
            answerBox->setRawText(QString());
            QElapsedTimer timer;
            timer.start();
            publish->click();
            ours.push_back(double(timer.nsecsElapsed()) / 1e9);
            const QString answer = answerBox->rawText();
            if (!answer.startsWith(QStringLiteral("received ")) || answer.mid(9).toLongLong() < fileBytes
                || !ui.messages.isEmpty()) {
                std::fprintf(stderr, "the post failed: %s %s\n", qUtf8Printable(answer),
                    qUtf8Printable(ui.messages.join(QStringLiteral("; "))));
                exitCode = 2;
            }
            QApplication::processEvents();
        }
        peakHwm = statusKiB("VmHWM:");
        delete window;
        kivo::setUiServices(nullptr);
    }

    if (exitCode == 0 && !runCurls(picture, sink.url + "/t/add_pic", runs, &theirs, &curlRss))
        exitCode = 2;
    stopSink(sink);
    std::remove(picture.c_str());
    if (exitCode != 0)
        return exitCode;

    const double fileMiB = double(fileBytes) / kMiB;
    const double peakMiB = double(peakHwm) / 1024.0;
    const double memGoal = 1.2 * fileMiB + 60.0;
    const double oursMed = median(ours), curlMed = median(theirs);
    const double timeGoal = 1.2 * curlMed;
    std::printf(
        "file                 %.0f MiB, %d runs each, sink in a child process on 127.0.0.1\n", fileMiB, runs);
    std::printf("window before click  VmRSS %.1f MiB\n", baseRss / 1024.0);
    std::printf("click to answer      median %.3f s (best %.3f s), peak VmHWM %.1f MiB (%.2f x file)\n",
        oursMed, *std::min_element(ours.begin(), ours.end()), peakMiB, peakMiB / fileMiB);
    std::printf("curl -F              median %.3f s (best %.3f s), curl max RSS %.1f MiB\n", curlMed,
        *std::min_element(theirs.begin(), theirs.end()), curlRss / 1024.0);
    const bool memOk = peakMiB <= memGoal;
    const bool timeOk = oursMed <= timeGoal;
    std::printf(
        "memory goal          <= %.1f MiB (1.2 x file + 60): %s\n", memGoal, memOk ? "met" : "MISSED");
    std::printf("time goal            <= %.3f s (1.2 x curl): %s (%.2f x curl)\n", timeGoal,
        timeOk ? "met" : "MISSED", oursMed / curlMed);
    return memOk && timeOk ? 0 : 1;
}
