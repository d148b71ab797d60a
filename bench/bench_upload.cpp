// SPDX-License-Identifier: MIT
// Posts a picture through clsFileUpload, as the program does with its request
// record installed, each upload in a fresh process, alternating with curl -F
// of the same file to the same sink on 127.0.0.1; the sinks and their sizes
// as in bench_post_window (UploadBench.h's drive()).
//
//   bench_upload [MiB,MiB,... (50,200,1024)] [rounds (5)] [fast,slow,tls,tls-http1,uncached] [MiB for memory
//   only]
//
// Goals: wall time <= 1.05 x curl -F (medians); peak memory (VmHWM) at most
// 32 MiB above what the process held before the upload. Exit status 1 when a
// goal is missed, 2 when the bench cannot run.

#include "platform/system/Dictionary.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"
#include "upload/clsFileUpload.h"

#include "UploadBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace uploadbench;

namespace {

int oneUpload(int argc, char **argv, const std::string &url, const std::string &picture, long long bytes)
{
    QCoreApplication app(argc, argv);
    // The program records every request it makes; so does the bench.
    kivo::RequestLog requestLog;
    kivo::RequestRecorder recorder(requestLog);
    kivo::Dictionary params;
    params.add(QStringLiteral("format"), QStringLiteral("json"));
    params.add(QStringLiteral("content"), QStringLiteral("bench"));
    params.add(QStringLiteral("pic"), QStringLiteral("pic|jpg|") + QString::fromStdString(picture));
    const long base = statusKiB("VmHWM:");
    QElapsedTimer timer;
    timer.start();
    kivo::clsFileUpload up;
    up.c_strDestURL = QString::fromStdString(url);
    up.c_param = &params;
    up.vbsUpload();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long peak = statusKiB("VmHWM:");
    if (up.uploadFailed() || !up.c_strResponseText.startsWith(QStringLiteral("received "))
        || up.c_strResponseText.mid(9).toLongLong() < bytes) {
        std::fprintf(
            stderr, "upload failed: %s %s\n", qPrintable(up.c_strErrMsg), qPrintable(up.c_strResponseText));
        return 2;
    }
    if (requestLog.records().size() != 1 || requestLog.records().back().parts.size() != 3
        || requestLog.records().back().parts.at(2).size != bytes) {
        std::fprintf(stderr, "the request record does not describe the upload\n");
        return 2;
    }
    printOne(seconds, base, peak);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0)
        return oneUpload(argc, argv, argv[2], argv[3], std::atoll(argv[4]));
    return drive(argc, argv, "upload", 1.05, 32);
}
