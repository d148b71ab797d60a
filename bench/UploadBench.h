// SPDX-License-Identifier: MIT
#pragma once

// What the upload benches share: a sink on 127.0.0.1 that reads a request and
// throws the body away (in 4 MiB reads, or for a slow reader 64 KiB every
// 5 ms), the same sink behind nginx with TLS, a generated picture (also one
// dropped from the page cache before each upload), curl -F as the reference,
// and a driver that runs each upload in a fresh process, alternating with
// curl -F.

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
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace uploadbench {

// Compares a bench's own upload with curl -F in time and memory. For each sink kind drive forks a
// sink, and for each size it writes a picture and then alternates runOne, which starts the bench's
// own binary again with --one, with runCurl on the same file and address. The child hands its
// figures back as text that printOne writes and runOne parses from a pipe, so the two must agree
// on the format. drive itself does not look for --one, so a bench's main has to handle it first. A
// started sink runs until stopSink, which each way out of drive has to call.
constexpr double kMiB = 1024.0 * 1024.0;

using benchsupport::statusKiB;

inline bool sendAll(int fd, const std::string &s)
{
    // send may take only part of the string, so `off` moves on until all of it is handed over.
    // MSG_NOSIGNAL makes a closed peer a false return here; SIGPIPE would end the whole sink.
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        off += size_t(w);
    }
    return true;
}

// Reads one request in reads of at most `piece` bytes, each body read followed
// by a pause of `pauseUs` microseconds, throws the body away and answers
// "received N".
inline void serveOne(int fd, size_t piece, unsigned pauseUs)
{
    std::vector<char> buf(piece);
    const auto readBody = [&] {
        const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
        if (r > 0 && pauseUs > 0)
            ::usleep(pauseUs);
        return r;
    };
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
            const ssize_t r = readBody();
            if (r <= 0)
                return;
            received += r;
        }
    } else {
        // Chunked: walk the size lines, discarding data as it comes.
        for (;;) {
            size_t eol;
            while ((eol = rest.find("\r\n")) == std::string::npos) {
                const ssize_t r = readBody();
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
                const ssize_t r = readBody();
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

[[noreturn]] inline void runSink(int listenFd, size_t piece, unsigned pauseUs)
{
    for (;;) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        serveOne(fd, piece, pauseUs);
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
    // The fixed start value gives the same bytes in each run. It must not be 0, because the shifts
    // and xors below would then yield zeros for ever.
    unsigned long long x = 0x9E3779B97F4A7C15ull;
    for (long long done = 0; done < bytes;) {
        for (auto &c : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = (unsigned char)x;
        }
        // The last block is cut to what is left: 1,500,000 bytes are written as 1,048,576 and then
        // 451,424.
        const size_t n = size_t(std::min<long long>((long long)chunk.size(), bytes - done));
        if (std::fwrite(chunk.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        done += (long long)n;
    }
    // fclose writes out what is still buffered, so a full disk may show up only here.
    return std::fclose(f) == 0;
}

// Drops the file's pages from the page cache; the share of them still cached
// afterwards (0 to 1), or -1 when it cannot tell.
inline double dropFromCache(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    double share = -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void *map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            std::vector<unsigned char> resident(size_t((st.st_size + page - 1) / page));
            if (::mincore(map, size_t(st.st_size), resident.data()) == 0)
                share = double(std::count_if(resident.begin(), resident.end(), [](unsigned char c) {
                    return c & 1;
                })) / double(resident.size());
            ::munmap(map, size_t(st.st_size));
        }
    }
    ::close(fd);
    return share;
}

struct CurlRun
{
    // The figures stay at -1 when no process could be run, so check `ok` before using them.
    double seconds = -1;
    long maxRssKiB = -1;
    bool ok = false;
};

// curl -F of the file; caFile: the authority of an https sink.
inline CurlRun runCurl(const std::string &file, const std::string &url, const std::string &caFile = {})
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
        if (caFile.empty())
            ::execlp("curl", "curl", "-s", "-S", "-F", form.c_str(), url.c_str(), (char *)nullptr);
        else
            ::execlp("curl", "curl", "-s", "-S", "--cacert", caFile.c_str(), "-F", form.c_str(), url.c_str(),
                (char *)nullptr);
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

using benchsupport::median;

} // namespace uploadbench

namespace uploadbench {

struct Sink
{
    pid_t pid = -1;
    std::string url; // http://127.0.0.1:PORT
};

// The C sink's read size: 4 MiB, or for the slow one 64 KiB every 5 ms
// (12.5 MiB/s at most).
constexpr size_t kFastPiece = size_t(4) << 20;
constexpr size_t kSlowPiece = size_t(64) << 10;
constexpr unsigned kSlowPauseUs = 5000;

// Forks the sink; call it before any thread exists.
inline Sink startSink(size_t piece = kFastPiece, unsigned pauseUs = 0)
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
        runSink(listenFd, piece, pauseUs);
    ::close(listenFd);
    sink.url = "http://127.0.0.1:" + std::to_string(port);
    return sink;
}

// Needs a sink whose fork succeeded: with a pid of -1, kill would signal every process the user
// may reach.
inline void stopSink(const Sink &sink)
{
    ::kill(sink.pid, SIGTERM);
    ::waitpid(sink.pid, nullptr, 0);
}

} // namespace uploadbench

namespace uploadbench {

// What one upload in a process of its own reports on its last line:
// "ONE seconds=S base=KiB peak=KiB" (VmHWM before the upload and after it).
struct OneRun
{
    // True only when the child exited with 0 and all three figures were parsed.
    bool ok = false;
    double seconds = -1;
    long baseKiB = -1;
    long peakKiB = -1;
};

inline void printOne(double seconds, long baseKiB, long peakKiB)
{
    std::printf("ONE seconds=%.4f base=%ld peak=%ld\n", seconds, baseKiB, peakKiB);
    // stdout is a pipe here and thus fully buffered.
    std::fflush(stdout);
}

// Runs `self --one url picture bytes` and reads its report; caFile: the
// authority of an https sink, given as SSL_CERT_FILE.
inline OneRun runOne(const char *self, const std::string &url, const std::string &picture, long long bytes,
    const std::string &caFile = {})
{
    OneRun run;
    int out[2];
    if (::pipe(out) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string size = std::to_string(bytes);
        if (!caFile.empty())
            ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
        ::execl(self, self, "--one", url.c_str(), picture.c_str(), size.c_str(), (char *)nullptr);
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char b[512];
    for (ssize_t r; (r = ::read(out[0], b, sizeof b)) > 0;)
        text.append(b, size_t(r));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const size_t at = text.rfind("ONE ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        std::fprintf(stderr, "the upload process failed: %s\n", text.c_str());
        return run;
    }
    run.ok = std::sscanf(text.c_str() + at, "ONE seconds=%lf base=%ld peak=%ld", &run.seconds, &run.baseKiB,
                 &run.peakKiB)
        == 3;
    return run;
}

// An empty text gives an empty list, and an entry that is no number gives 0: "50,,100" becomes 50,
// 0, 100.
inline std::vector<long long> listOf(const char *text)
{
    std::vector<long long> values;
    for (const char *p = text; *p;) {
        values.push_back(std::atoll(p));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    return values;
}

// A list from the environment, or `fallback`.
inline std::vector<long long> listFromEnvironment(const char *name, const std::vector<long long> &fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? listOf(text) : fallback;
}

// bench [sizes in MiB, comma-separated] [rounds] [sinks: fast,slow,tls,tls-http1,uncached] [sizes for memory
// only] For each sink and size: `rounds` uploads, each in a fresh process, each followed by curl -F of the
// same file to the same sink. One RESULT line each.
//   fast       the C sink, 4 MiB reads; the sizes, then those for memory only
//   slow       the C sink, 64 KiB every 5 ms; KIVO_BENCH_SLOW_MIB (50), at
//              most KIVO_BENCH_SLOW_ROUNDS (3) rounds
//   tls        nginx with TLS (HTTP/2 by ALPN, as both clients choose) in front
//              of the fast sink; KIVO_BENCH_TLS_MIB (the sizes)
//   tls-http1  the same, nginx offering HTTP/1.1 alone; KIVO_BENCH_TLS_HTTP1_MIB (1024)
//   uncached   the fast sink, the picture dropped from the page cache before
//              each upload, ours and curl's; KIVO_BENCH_UNCACHED_MIB (200)
// Exit status 1 when a goal is missed, 2 when the bench cannot run.
inline int drive(int argc, char **argv, const char *name, double timeGoal, double memoryGoalMiB)
{
    const std::vector<long long> sizes = listOf(argc > 1 ? argv[1] : "50,200,1024");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<std::string> sinks;
    for (std::string rest = argc > 3 ? argv[3] : "fast,slow,tls,tls-http1,uncached"; !rest.empty();) {
        const size_t comma = rest.find(',');
        sinks.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    }
    const std::vector<long long> memoryOnly = listOf(argc > 4 ? argv[4] : "");
    const char *slowRounds = std::getenv("KIVO_BENCH_SLOW_ROUNDS");
    bool allMet = true;
    for (const std::string kind : { "fast", "slow", "tls", "tls-http1", "uncached" }) {
        if (std::find(sinks.begin(), sinks.end(), kind) == sinks.end())
            continue;
        const bool secure = kind.rfind("tls", 0) == 0;
        const bool slow = kind == "slow";
        const bool uncached = kind == "uncached";
        const Sink sink = slow ? startSink(kSlowPiece, kSlowPauseUs) : startSink(kFastPiece);
        if (sink.pid < 0)
            return 2;
        benchsupport::TlsServer tls;
        std::string url = sink.url + "/t/add_pic";
        if (secure) {
            // Bodies go to the sink as they come, and its answer comes back.
            if (!tls.start("    location / {\n      proxy_pass " + sink.url
                        + ";\n      proxy_http_version 1.1;\n      proxy_request_buffering off;\n"
                          "      proxy_buffering off;\n    }\n",
                    kind == "tls")) {
                std::fprintf(stderr, "the TLS sink did not start: %s\n", tls.error().c_str());
                stopSink(sink);
                return 2;
            }
            url = tls.url("/t/add_pic");
        }
        const std::string caFile = secure ? tls.caFile() : std::string();
        std::vector<std::pair<long long, bool>> runs; // size, timed
        const std::vector<long long> own = slow ? listFromEnvironment("KIVO_BENCH_SLOW_MIB", { 50 })
            : kind == "tls"                     ? listFromEnvironment("KIVO_BENCH_TLS_MIB", sizes)
            : kind == "tls-http1"               ? listFromEnvironment("KIVO_BENCH_TLS_HTTP1_MIB", { 1024 })
            : uncached                          ? listFromEnvironment("KIVO_BENCH_UNCACHED_MIB", { 200 })
                                                : sizes;
        for (const long long s : own)
            runs.push_back({ s, true });
        if (kind == "fast")
            for (const long long s : memoryOnly)
                if (s > 0)
                    runs.push_back({ s, false });
        const int kindRounds = slow
            ? std::min(rounds, slowRounds && *slowRounds ? std::max(1, std::atoi(slowRounds)) : 3)
            : rounds;
        for (const auto &[sizeMiB, timed] : runs) {
            const long long bytes = sizeMiB * 1024 * 1024;
            char pathTemplate[] = "/tmp/kivo-bench-XXXXXX.jpg";
            const int fd = ::mkstemps(pathTemplate, 4);
            if (fd < 0 || !writePicture(pathTemplate, bytes)) {
                std::perror("picture");
                stopSink(sink);
                return 2;
            }
            ::close(fd);
            const std::string picture = pathTemplate;
            std::vector<double> ours, theirs;
            long base = 0, overKiB = 0, curlRss = 0;
            double cached = -1; // the most of the picture still cached after a drop
            const int n = timed ? kindRounds : 1;
            for (int i = 0; i < n; ++i) {
                if (uncached)
                    cached = std::max(cached, dropFromCache(picture));
                const OneRun one = runOne(argv[0], url, picture, bytes, caFile);
                if (uncached)
                    cached = std::max(cached, dropFromCache(picture));
                const CurlRun curl = runCurl(picture, url, caFile);
                if (!one.ok || !curl.ok) {
                    if (!curl.ok)
                        std::fprintf(stderr, "curl failed (is curl installed? apt-get install curl)\n");
                    std::remove(picture.c_str());
                    stopSink(sink);
                    return 2;
                }
                ours.push_back(one.seconds);
                theirs.push_back(curl.seconds);
                base = std::max(base, one.baseKiB);
                overKiB = std::max(overKiB, one.peakKiB - one.baseKiB);
                curlRss = std::max(curlRss, curl.maxRssKiB);
            }
            std::remove(picture.c_str());
            const double ratio = median(ours) / median(theirs);
            const bool timeOk = !timed || ratio <= timeGoal;
            const bool memOk = overKiB / 1024.0 <= memoryGoalMiB;
            allMet = allMet && timeOk && memOk;
            std::printf("RESULT %s sink=%s mib=%lld rounds=%d first=%.4f median=%.4f curl_first=%.4f "
                        "curl_median=%.4f ratio=%.3f timed=%d base_mib=%.1f over_mib=%.1f curl_rss_mib=%.1f "
                        "cached_pct=%.1f\n",
                name, kind.c_str(), sizeMiB, n, ours.front(), median(ours), theirs.front(), median(theirs),
                ratio, timed ? 1 : 0, base / 1024.0, overKiB / 1024.0, curlRss / 1024.0,
                cached < 0 ? -1.0 : cached * 100);
            std::fflush(stdout);
        }
        tls.stop();
        stopSink(sink);
    }
    return allMet ? 0 : 1;
}

} // namespace uploadbench
