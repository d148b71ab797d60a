// SPDX-License-Identifier: MIT
// kivo-cli from fresh processes, each beside curl doing the same in the same
// run.
//
//   bench_cli [calls (1000)] [rounds (5)] [picture MiB (1024)]
//
// 1. One signed `kivo-cli call` to the sandbox against one curl process
//    fetching the same call at an address signed beforehand (kivo-cli --curl
//    signs it without sending), medians of the rounds (goal: <= 2 x). Where
//    the time goes: a process that only prints its version (start-up), one
//    that reads the settings too (auth status), and the call.
// 2. `kivo-cli run --signed` over a list of that many lines against one curl
//    process fetching as many addresses signed beforehand (goal: <= 1.1 x).
// 3. `kivo-cli post --pic` of the picture to a C sink (bench/UploadBench.h)
//    against curl -F, medians of the rounds (goal: <= 1.05 x), and its peak
//    memory above that of the same post with a picture of 1 KiB (goal:
//    <= 32 MiB).
// Exit status 1 when a goal is missed, 2 when the bench cannot run.

#include "UploadBench.h"

#include "client/clsKivo.h"
#include "sandbox/AuthorizationPage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Exec
{
    double seconds = -1;
    long maxRssKiB = -1;
    int status = -1;
    std::string out;
};

// Runs argv to its end, standard output read (kept when keep), standard
// error thrown away.
Exec execute(const std::vector<std::string> &argv, bool keep = true)
{
    Exec run;
    int out[2];
    if (::pipe(out) != 0)
        return run;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    char buffer[65536];
    for (ssize_t r; (r = ::read(out[0], buffer, sizeof buffer)) > 0;)
        if (keep)
            run.out.append(buffer, size_t(r));
    ::close(out[0]);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.maxRssKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The address of a printed curl command: its last argument, single-quoted.
std::vector<std::string> addressesOf(const std::string &commands)
{
    std::vector<std::string> addresses;
    size_t at = 0;
    while (at < commands.size()) {
        size_t end = commands.find('\n', at);
        if (end == std::string::npos)
            end = commands.size();
        const std::string line = commands.substr(at, end - at);
        const size_t open = line.rfind(" '");
        if (line.rfind("curl ", 0) == 0 && open != std::string::npos && line.back() == '\'')
            addresses.push_back(line.substr(open + 2, line.size() - open - 3));
        at = end + 1;
    }
    return addresses;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const long long pictureMiB = argc > 3 ? std::atoll(argv[3]) : 1024;
    // Forked before any thread exists.
    const uploadbench::Sink sink = uploadbench::startSink();
    if (sink.pid < 0)
        return 2;

    QCoreApplication app(argc, argv);
    const std::string bin = QCoreApplication::applicationDirPath().toStdString() + "/../bin";
    const std::string cli = bin + "/kivo-cli";
    QTemporaryDir dir;
    const std::string ini = dir.filePath(QStringLiteral("setting.ini")).toStdString();
    const std::vector<std::string> withSettings { "--settings", ini };
    auto cliArgs = [&](std::vector<std::string> args) {
        args.insert(args.begin(), cli);
        args.insert(args.end(), withSettings.begin(), withSettings.end());
        return args;
    };

    qputenv("KIVO_BIN_DIR", QByteArray::fromStdString(bin));
    kivotest::SandboxProcess sandbox;
    if (!sandbox.start({ QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
            dir.filePath(QStringLiteral("data")), QStringLiteral("--settings"),
            QString::fromStdString(ini) })) {
        std::fprintf(stderr, "the sandbox did not start: %s\n", sandbox.output().constData());
        return 2;
    }
    // Authorized as a user would: the four steps.
    bool authorized = execute(cliArgs({ "auth", "request-token" })).status == 0;
    const Exec authorize = execute(cliArgs({ "auth", "authorize" }));
    const QString code = kivotest::codeFromAuthorizationPage(QString::fromStdString(authorize.out).trimmed());
    authorized = authorized && !code.isEmpty()
        && execute(cliArgs({ "auth", "access-token", "--verifier", code.toStdString() })).status == 0
        && execute(cliArgs({ "auth", "oauth2" })).status == 0
        && execute(cliArgs({ "post", "bench" })).status == 0;
    if (!authorized) {
        std::fprintf(stderr, "could not authorize against the sandbox\n");
        return 2;
    }
    bool missed = false;

    // 1. One call.
    const std::vector<std::string> call = cliArgs({ "call", "--url",
        sandbox.root().toStdString() + "/api/t/show", "--method", "GET", "--signed", "format=json", "id=1" });
    std::vector<double> cliTimes, curlTimes, startTimes, settingsTimes;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::string> printed = call;
        printed.push_back("--curl");
        const std::vector<std::string> address = addressesOf(execute(printed).out);
        if (address.size() != 1)
            return 2;
        const Exec viaCurl = execute({ "curl", "-s", "-S", address[0] });
        const Exec viaCli = execute(call);
        if (viaCurl.status != 0 || viaCli.status != 0 || viaCurl.out != viaCli.out) {
            std::fprintf(
                stderr, "the call and curl differ: %s | %s\n", viaCli.out.c_str(), viaCurl.out.c_str());
            return 2;
        }
        curlTimes.push_back(viaCurl.seconds);
        cliTimes.push_back(viaCli.seconds);
        startTimes.push_back(execute({ cli, "--version" }).seconds);
        settingsTimes.push_back(execute(cliArgs({ "auth", "status" })).seconds);
    }
    const double cliMs = benchsupport::median(cliTimes) * 1000,
                 curlMs = benchsupport::median(curlTimes) * 1000;
    const double startMs = benchsupport::median(startTimes) * 1000;
    const double settingsMs = benchsupport::median(settingsTimes) * 1000;
    std::printf(
        "RESULT cli_call cli_ms=%.1f curl_ms=%.1f ratio=%.2f startup_ms=%.1f settings_ms=%.1f rounds=%d\n",
        cliMs, curlMs, ratio(cliMs, curlMs), startMs, settingsMs, rounds);
    missed = missed || ratio(cliMs, curlMs) > 2;

    // 2. A run over a list.
    QByteArray list;
    for (int i = 0; i < calls; ++i)
        list += "call " + QByteArray::number(i) + "|t/show|format=&id|get|/doc/t/show\n";
    const QString listPath = dir.filePath(QStringLiteral("list.txt"));
    const QString valuesPath = dir.filePath(QStringLiteral("values.txt"));
    if (!writeFile(listPath, list) || !writeFile(valuesPath, "t/show|format=json&id=1\n"))
        return 2;
    const std::vector<std::string> run
        = cliArgs({ "run", listPath.toStdString(), "--values", valuesPath.toStdString(), "--signed" });
    std::vector<std::string> printedRun = run;
    printedRun.push_back("--curl");
    const std::vector<std::string> addresses = addressesOf(execute(printedRun).out);
    if (int(addresses.size()) != calls)
        return 2;
    QByteArray config;
    for (const std::string &address : addresses)
        config += "url = \"" + QByteArray::fromStdString(address) + "\"\noutput = /dev/null\n";
    const QString configPath = dir.filePath(QStringLiteral("curl.cfg"));
    if (!writeFile(configPath, config))
        return 2;
    const Exec curlRun = execute({ "curl", "-s", "-S", "-K", configPath.toStdString() }, false);
    const Exec cliRun = execute(run, false);
    if (curlRun.status != 0 || cliRun.status != 0) {
        std::fprintf(stderr, "run: kivo-cli %d, curl %d\n", cliRun.status, curlRun.status);
        return 2;
    }
    std::printf("RESULT cli_run calls=%d cli_s=%.3f curl_s=%.3f ratio=%.2f\n", calls, cliRun.seconds,
        curlRun.seconds, ratio(cliRun.seconds, curlRun.seconds));
    missed = missed || ratio(cliRun.seconds, curlRun.seconds) > 1.1;

    // 3. A picture post to the C sink, with a token that needs no renewal.
    const QString sinkIni = dir.filePath(QStringLiteral("sink.ini"));
    const QByteArray sinkSettings = "[\xce\xa2\xb2\xa9]\r\nbaseUrl=" + QByteArray::fromStdString(sink.url)
        + "/api/{0}\r\nApp_Key=801000001\r\naccesstoken2_0=0123456789abcdef0123456789abcdef\r\n"
          "expiretime2_0=7200\r\ngetTokenTime="
        + kivo::formatTokenTime(QDateTime::currentDateTime()).toUtf8() + "\r\n";
    if (!writeFile(sinkIni, sinkSettings))
        return 2;
    const std::string big = dir.filePath(QStringLiteral("big.png")).toStdString();
    const std::string small = dir.filePath(QStringLiteral("small.png")).toStdString();
    if (!uploadbench::writePicture(big, pictureMiB << 20) || !uploadbench::writePicture(small, 1024))
        return 2;
    auto post = [&](const std::string &picture) {
        return execute({ cli, "post", "bench", "--pic", picture, "--settings", sinkIni.toStdString() });
    };
    std::vector<double> postTimes, curlPostTimes;
    long smallPeak = 0, bigPeak = 0;
    for (int r = 0; r < rounds; ++r) {
        const Exec tiny = post(small);
        const Exec whole = post(big);
        const uploadbench::CurlRun reference = uploadbench::runCurl(big, sink.url + "/api/t/add_pic");
        // The sink counts the body's bytes: the whole picture went out.
        const long long received
            = whole.out.rfind("received ", 0) == 0 ? std::atoll(whole.out.c_str() + 9) : -1;
        if (tiny.status != 0 || whole.status != 0 || !reference.ok || received < (pictureMiB << 20)) {
            std::fprintf(stderr, "post: %d %d %s\n", tiny.status, whole.status, whole.out.c_str());
            return 2;
        }
        postTimes.push_back(whole.seconds);
        curlPostTimes.push_back(reference.seconds);
        smallPeak = std::max(smallPeak, tiny.maxRssKiB);
        bigPeak = std::max(bigPeak, whole.maxRssKiB);
    }
    const double postS = benchsupport::median(postTimes), curlPostS = benchsupport::median(curlPostTimes);
    const double overMiB = double(bigPeak - smallPeak) / 1024.0;
    std::printf(
        "RESULT cli_post mib=%lld cli_s=%.3f curl_s=%.3f ratio=%.3f over_mib=%.1f base_mib=%.1f rounds=%d\n",
        pictureMiB, postS, curlPostS, ratio(postS, curlPostS), overMiB, double(smallPeak) / 1024.0, rounds);
    missed = missed || ratio(postS, curlPostS) > 1.05 || overMiB > 32;

    uploadbench::stopSink(sink);
    return missed ? 1 : 0;
}
