#pragma once

// What the upload benches share: a sink on 127.0.0.1 that reads a request and
// throws the body away, a generated picture, curl -F as the reference, and the
// process's own memory figures.

#include "BenchSupport.h"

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

namespace uploadbench {

constexpr double kMiB = 1024.0 * 1024.0;

using benchsupport::statusKiB;

inline bool sendAll(int fd, const std::string &s)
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
inline void serveOne(int fd)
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

[[noreturn]] inline void runSink(int listenFd)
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

inline bool writePicture(const std::string &path, long long bytes)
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

inline CurlRun runCurl(const std::string &file, const std::string &url)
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

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace uploadbench

namespace uploadbench {

struct Sink
{
    pid_t pid = -1;
    std::string url; // http://127.0.0.1:PORT
};

// Forks the sink; call it before any thread exists.
inline Sink startSink()
{
    Sink sink;
    unsigned short port = 0;
    const int listenFd = benchsupport::listenOnLoopback(&port);
    if (listenFd < 0) {
        std::perror("sink");
        return sink;
    }
    sink.pid = ::fork();
    if (sink.pid == 0)
        runSink(listenFd);
    ::close(listenFd);
    sink.url = "http://127.0.0.1:" + std::to_string(port);
    return sink;
}

inline void stopSink(const Sink &sink)
{
    ::kill(sink.pid, SIGTERM);
    ::waitpid(sink.pid, nullptr, 0);
}

// curl -F the file `runs` times: its times into *seconds and its largest
// RSS into *maxRssKiB; false as soon as a run fails.
inline bool runCurls(
    const std::string &file, const std::string &url, int runs, std::vector<double> *seconds, long *maxRssKiB)
{
    for (int i = 0; i < runs; ++i) {
        const CurlRun run = runCurl(file, url);
        if (!run.ok) {
            std::fprintf(stderr, "curl failed (is curl installed? apt-get install curl)\n");
            return false;
        }
        seconds->push_back(run.seconds);
        *maxRssKiB = std::max(*maxRssKiB, run.maxRssKiB);
    }
    return true;
}

} // namespace uploadbench
