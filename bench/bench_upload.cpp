// Posts a large picture through clsFileUpload and through `curl -F` to the same
// sink on 127.0.0.1 and compares wall time and the uploader's peak memory.
//
//   bench_upload [size-in-MiB (200)] [runs (3)]
//
// The sink runs in a child process, so VmHWM of this process is the client's
// alone. Exit status 1 when a goal is missed, 2 when the bench cannot run.

#include "platform/Dictionary.h"
#include "platform/RequestLog.h"
#include "platform/RequestRecorder.h"
#include "upload/clsFileUpload.h"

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

namespace {

constexpr double MiB = 1024.0 * 1024.0;

long statusKiB(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

bool sendAll(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        off += size_t(w);
    }
    return true;
}

// Reads one request, throws the body away and answers "received N".
void serveOne(int fd)
{
    std::vector<char> buf(1 << 20);
    std::string head;
    size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos) {
        const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
        if (r <= 0)
            return;
        head.append(buf.data(), size_t(r));
        headerEnd = head.find("\r\n\r\n");
    }
    std::string lower = head.substr(0, headerEnd);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.find("expect: 100-continue") != std::string::npos
        && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return;
    const bool chunked = lower.find("transfer-encoding: chunked") != std::string::npos;
    long long length = 0;
    if (const size_t at = lower.find("content-length:"); at != std::string::npos)
        length = std::atoll(lower.c_str() + at + 15);

    std::string rest = head.substr(headerEnd + 4);
    long long received = 0;
    if (!chunked) {
        received = (long long)rest.size();
        while (received < length) {
            const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
            if (r <= 0)
                return;
            received += r;
        }
    } else {
        // Chunked: walk the size lines, discarding data as it comes.
        for (;;) {
            size_t eol;
            while ((eol = rest.find("\r\n")) == std::string::npos) {
                const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
                if (r <= 0)
                    return;
                rest.append(buf.data(), size_t(r));
            }
            const long long size = std::strtoll(rest.c_str(), nullptr, 16);
            rest.erase(0, eol + 2);
            long long need = size + 2; // data and its CRLF
            if (size == 0)
                break;
            received += size;
            const long long have = std::min<long long>(need, (long long)rest.size());
            rest.erase(0, size_t(have));
            need -= have;
            while (need > 0) {
                const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
                if (r <= 0)
                    return;
                if (r > need)
                    rest.assign(buf.data() + need, size_t(r - need));
                need -= std::min<long long>(need, r);
            }
        }
    }
    const std::string body = "received " + std::to_string(received);
    sendAll(fd,
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body);
}

[[noreturn]] void runSink(int listenFd)
{
    for (;;) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        serveOne(fd);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

bool writePicture(const std::string &path, long long bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<unsigned char> chunk(1 << 20);
    unsigned long long x = 0x9E3779B97F4A7C15ull;
    for (long long done = 0; done < bytes;) {
        for (auto &c : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = (unsigned char)x;
        }
        const size_t n = size_t(std::min<long long>((long long)chunk.size(), bytes - done));
        if (std::fwrite(chunk.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        done += (long long)n;
    }
    return std::fclose(f) == 0;
}

struct CurlRun
{
    double seconds = -1;
    long maxRssKiB = -1;
    bool ok = false;
};

CurlRun runCurl(const std::string &file, const std::string &url)
{
    CurlRun run;
    int out[2];
    if (::pipe(out) != 0)
        return run;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string form = "pic=@" + file;
        ::execlp("curl", "curl", "-s", "-S", "-F", form.c_str(), url.c_str(), (char *)nullptr);
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string answer;
    char b[256];
    for (ssize_t r; (r = ::read(out[0], b, sizeof b)) > 0;)
        answer.append(b, size_t(r));
    ::close(out[0]);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.maxRssKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && answer.rfind("received ", 0) == 0;
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const long long sizeMiB = argc > 1 ? std::atoll(argv[1]) : 200;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const long long fileBytes = sizeMiB * 1024 * 1024;

    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd < 0 || ::bind(listenFd, (sockaddr *)&addr, sizeof addr) != 0 || ::listen(listenFd, 16) != 0
        || ::getsockname(listenFd, (sockaddr *)&addr, &len) != 0) {
        std::perror("sink");
        return 2;
    }
    const pid_t sink = ::fork(); // before any Qt thread exists
    if (sink == 0)
        runSink(listenFd);
    ::close(listenFd);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/t/add_pic";

    char pathTemplate[] = "/tmp/kivo-bench-XXXXXX.jpg";
    const int tmpFd = ::mkstemps(pathTemplate, 4);
    if (tmpFd < 0) {
        std::perror("temp file");
        ::kill(sink, SIGTERM);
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

    for (int i = 0; i < runs && exitCode == 0; ++i) {
        const CurlRun run = runCurl(picture, url);
        if (!run.ok) {
            std::fprintf(stderr, "curl failed (is curl installed? apt-get install curl)\n");
            exitCode = 2;
            break;
        }
        theirs.push_back(run.seconds);
        curlRss = std::max(curlRss, run.maxRssKiB);
    }

    ::kill(sink, SIGTERM);
    ::waitpid(sink, nullptr, 0);
    std::remove(picture.c_str());
    if (exitCode != 0)
        return exitCode;

    const double fileMiB = double(fileBytes) / MiB;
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
