// Posts a large picture through clsFileUpload and through `curl -F` to the same
// sink on 127.0.0.1 and compares wall time and the uploader's peak memory.
//
//   bench_upload [size-in-MiB (200)] [runs (3)]
//
// The sink runs in a child process, so VmHWM of this process is the client's
// alone. Exit status 1 when a goal is missed, 2 when the bench cannot run.

#include "inspector/RequestLog.h"
#include "inspector/RequestRecorder.h"
#include "platform/Dictionary.h"
#include "upload/clsFileUpload.h"

#include "UploadBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace uploadbench;

int main(int argc, char **argv)
{
    const long long sizeMiB = argc > 1 ? std::atoll(argv[1]) : 200;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const long long fileBytes = sizeMiB * 1024 * 1024;

    const Sink sink = startSink(); // before any Qt thread exists
    if (sink.pid < 0)
        return 2;
    const std::string url = sink.url + "/t/add_pic";

    char pathTemplate[] = "/tmp/kivo-bench-XXXXXX.jpg";
    const int tmpFd = ::mkstemps(pathTemplate, 4);
    if (tmpFd < 0) {
        std::perror("temp file");
        ::kill(sink.pid, SIGTERM);
        return 2;
    }
    ::close(tmpFd);
    const std::string picture = pathTemplate;
    int exitCode = 0;
    if (!writePicture(picture, fileBytes)) {
        std::fprintf(stderr, "cannot write %s\n", picture.c_str());
        exitCode = 2;
    }

    QCoreApplication app(argc, argv);
    // The program records every request it makes; so does the bench, so its
    // figures are the program's.
    kivo::RequestLog requestLog;
    kivo::RequestRecorder recorder(requestLog);
    std::vector<double> ours, theirs;
    long curlRss = 0;
    const long baseHwm = statusKiB("VmHWM:");
    const long baseRss = statusKiB("VmRSS:");

    for (int i = 0; i < runs && exitCode == 0; ++i) {
        kivo::Dictionary params;
        params.add(QStringLiteral("format"), QStringLiteral("json"));
        params.add(QStringLiteral("content"), QStringLiteral("bench"));
        params.add(QStringLiteral("pic"), QStringLiteral("pic|jpg|") + QString::fromStdString(picture));
        QElapsedTimer timer;
        timer.start();
        kivo::clsFileUpload up;
        up.c_strDestURL = QString::fromStdString(url);
        up.c_param = &params;
        up.vbsUpload();
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (up.uploadFailed() || !up.c_strResponseText.startsWith(QStringLiteral("received "))
            || up.c_strResponseText.mid(9).toLongLong() < fileBytes) {
            std::fprintf(stderr, "upload failed: %s %s\n", qPrintable(up.c_strErrMsg),
                qPrintable(up.c_strResponseText));
            exitCode = 2;
        }
    }
    const long peakHwm = statusKiB("VmHWM:");
    if (exitCode == 0
        && (requestLog.records().size() != size_t(runs) || requestLog.records().back().parts.size() != 3
            || requestLog.records().back().parts.at(2).size != fileBytes)) {
        std::fprintf(stderr, "the request record does not describe the upload\n");
        exitCode = 2;
    }

    if (exitCode == 0 && !runCurls(picture, url, runs, &theirs, &curlRss))
        exitCode = 2;
    stopSink(sink);
    std::remove(picture.c_str());
    if (exitCode != 0)
        return exitCode;

    const double fileMiB = double(fileBytes) / kMiB;
    const double peakMiB = double(peakHwm) / 1024.0;
    const double memGoal = 1.2 * fileMiB + 60.0;
    const double oursMed = median(ours), curlMed = median(theirs);
    const double timeGoal = 1.5 * curlMed;
    std::printf(
        "file                 %.0f MiB, %d runs each, sink in a child process on 127.0.0.1\n", fileMiB, runs);
    std::printf("before upload        VmRSS %.1f MiB, VmHWM %.1f MiB\n", baseRss / 1024.0, baseHwm / 1024.0);
    std::printf("clsFileUpload        median %.3f s (best %.3f s), peak VmHWM %.1f MiB (%.2f x file)\n",
        oursMed, *std::min_element(ours.begin(), ours.end()), peakMiB, peakMiB / fileMiB);
    std::printf("curl -F              median %.3f s (best %.3f s), curl max RSS %.1f MiB\n", curlMed,
        *std::min_element(theirs.begin(), theirs.end()), curlRss / 1024.0);
    const bool memOk = peakMiB < memGoal;
    const bool timeOk = oursMed <= timeGoal;
    std::printf("memory goal          < %.1f MiB (1.2 x file + 60): %s\n", memGoal, memOk ? "met" : "MISSED");
    std::printf("time goal            <= %.3f s (1.5 x curl): %s (%.2f x curl)\n", timeGoal,
        timeOk ? "met" : "MISSED", oursMed / curlMed);
    return memOk && timeOk ? 0 : 1;
}
