// SPDX-License-Identifier: MIT
// A large answer fetched by XmlHttp in a fresh process with maxAnswerMB raised
// above it, the request recorded as the program records it: chunked, with a
// declared length and ended by close, from a small server the bench forks on
// 127.0.0.1. The peak resident size (VmHWM) after the answer minus the
// resident size before the request, beside the answer's size; curl fetching
// the same answer to /dev/null in the same run gives the time for comparison.
//
//   bench_large_answer [MiB (1024)] [chunked,length,close]
//   bench_large_answer --one URL BYTES      (the fresh process)
//
// Goal: peak growth at most the answer + 16 MiB for every framing. Exit
// status 1 when it is missed, 2 when the bench cannot run.

#include "BenchSupport.h"

#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <string>

#include <sys/wait.h>

using namespace Qt::StringLiterals;

namespace {

constexpr double kSlackMiB = 16;
constexpr size_t kChunk = size_t(64) << 10;

// Serves every connection one answer of `bytes` bytes, framed as its path
// says: /chunked (64 KiB chunks), /length (Content-Length), /close (neither).
[[noreturn]] void serve(int listenFd, long long bytes)
{
    std::string data(kChunk, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", kChunk);
    const std::string frame = size + data + "\r\n";
    for (;;) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        const std::string head = benchsupport::readHead(fd);
        const bool chunked = head.find(" /chunked ") != std::string::npos;
        const bool close = head.find(" /close ") != std::string::npos;
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
        answer += chunked ? "Transfer-Encoding: chunked\r\n"
            : close       ? "Connection: close\r\n"
                          : "Content-Length: " + std::to_string(bytes) + "\r\n";
        answer += "\r\n";
        bool ok = benchsupport::sendAll(fd, answer.data(), answer.size());
        for (long long left = bytes; ok && left > 0;) {
            const size_t n = size_t(std::min<long long>(left, (long long)kChunk));
            if (chunked && n == kChunk) {
                ok = benchsupport::sendAll(fd, frame.data(), frame.size());
            } else if (chunked) {
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                ok = benchsupport::sendAll(fd, size, std::strlen(size))
                    && benchsupport::sendAll(fd, data.data(), n) && benchsupport::sendAll(fd, "\r\n", 2);
            } else {
                ok = benchsupport::sendAll(fd, data.data(), n);
            }
            left -= (long long)n;
        }
        if (ok && chunked)
            benchsupport::sendAll(fd, "0\r\n\r\n", 5);
        benchsupport::closeAnswered(fd);
    }
}

int fetchOne(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString url = QString::fromLocal8Bit(argv[2]);
    const long long bytes = std::atoll(argv[3]);
    kivo::KivoConfig config = kivo::kivoConfig();
    config.maxAnswerMB = int(bytes >> 20) + 64;
    kivo::setKivoConfig(config);
    // The program records every request it makes; so does the bench.
    kivo::RequestLog log;
    kivo::RequestRecorder recorder(log);
    const long baseRss = benchsupport::statusKiB("VmRSS:");
    const long baseHwm = benchsupport::statusKiB("VmHWM:");
    QElapsedTimer timer;
    timer.start();
    kivo::XmlHttp http;
    try {
        http.open(u"GET"_s, url);
        http.send();
    } catch (const kivo::HttpError &e) {
        std::fprintf(stderr, "the request failed: %s\n", qUtf8Printable(e.description()));
        return 2;
    }
    const double seconds = benchsupport::seconds(timer);
    const long peak = benchsupport::statusKiB("VmHWM:");
    if (http.status() != 200 || http.responseBody().size() != bytes) {
        std::fprintf(stderr, "status %d, %lld bytes of %lld\n", http.status(),
            (long long)http.responseBody().size(), bytes);
        return 2;
    }
    std::printf("ONE seconds=%.4f base_rss=%ld base_hwm=%ld peak=%ld\n", seconds, baseRss, baseHwm, peak);
    return 0;
}

// The whole of a program's output; false when it did not end well.
bool runFor(const std::vector<std::string> &argv, std::string *out, double *seconds)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    ::close(pipeFds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        out->append(buf, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    *seconds = benchsupport::seconds(timer);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0)
        return fetchOne(argc, argv);
    const long long mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const std::string framings = argc > 2 ? argv[2] : "chunked,length,close";
    const long long bytes = mib << 20;
    unsigned short port = 0;
    const int listenFd = benchsupport::listenOnLoopback(&port);
    if (listenFd < 0) {
        std::perror("server");
        return 2;
    }
    const pid_t server = ::fork();
    if (server == 0)
        serve(listenFd, bytes);
    ::close(listenFd);
    bool met = true;
    int status = 0;
    for (const std::string framing : { "chunked", "length", "close" }) {
        if (framings.find(framing) == std::string::npos)
            continue;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + framing;
        std::string out, curlOut;
        double wall = 0, curlSeconds = 0;
        long baseRss = 0, baseHwm = 0, peak = 0;
        double seconds = 0;
        const size_t at
            = (runFor({ argv[0], "--one", url, std::to_string(bytes) }, &out, &wall), out.rfind("ONE "));
        if (at == std::string::npos
            || std::sscanf(out.c_str() + at, "ONE seconds=%lf base_rss=%ld base_hwm=%ld peak=%ld", &seconds,
                   &baseRss, &baseHwm, &peak)
                != 4) {
            std::fprintf(stderr, "the %s fetch failed: %s\n", framing.c_str(), out.c_str());
            status = 2;
            break;
        }
        if (!runFor({ "curl", "-s", "-S", "-o", "/dev/null", "-w", "%{size_download}", url }, &curlOut,
                &curlSeconds)
            || std::atoll(curlOut.c_str()) != bytes) {
            std::fprintf(stderr, "curl failed on %s: %s\n", url.c_str(), curlOut.c_str());
            status = 2;
            break;
        }
        const double growth = (peak - baseRss) / 1024.0;
        const bool ok = growth <= double(mib) + kSlackMiB;
        met = met && ok;
        std::printf("%lld MiB answer (%s) through XmlHttp: peak growth %.1f MiB (%.3f x the answer; VmRSS "
                    "before %.1f "
                    "MiB, VmHWM before %.1f MiB) in %.2f s; curl to /dev/null %.2f s (goal <= the answer + "
                    "%.0f MiB): "
                    "%s\n",
            mib, framing.c_str(), growth, growth / double(mib), baseRss / 1024.0, baseHwm / 1024.0, seconds,
            curlSeconds, kSlackMiB, ok ? "met" : "MISSED");
        std::printf("RESULT large_answer framing=%s mib=%lld growth_mib=%.1f over_mib=%.1f base_mib=%.1f "
                    "seconds=%.3f "
                    "curl_seconds=%.3f\n",
            framing.c_str(), mib, growth, growth - double(mib), baseRss / 1024.0, seconds, curlSeconds);
        std::fflush(stdout);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return status ? status : met ? 0 : 1;
}
