// SPDX-License-Identifier: MIT
#pragma once

// What every bench may need: the process's own memory figures, a listening
// socket on 127.0.0.1 and the plain socket calls of a server a bench forks,
// nginx with TLS on a certificate of its own, timer readings, medians and a
// stand-in for the program's message boxes and dialogs.

#include "platform/system/UiServices.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {

// A figure of /proc/self/status in KiB (key with its colon, e.g. "VmHWM:"); -1 when missing.
inline long statusKiB(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

// A socket listening on 127.0.0.1 on a free port, made before any fork; -1
// when it cannot be made (errno says why).
inline int listenOnLoopback(unsigned short *port)
{
    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd < 0 || ::bind(listenFd, (sockaddr *)&addr, sizeof addr) != 0 || ::listen(listenFd, 16) != 0
        || ::getsockname(listenFd, (sockaddr *)&addr, &len) != 0) {
        const int failure = errno;
        if (listenFd >= 0)
            ::close(listenFd);
        errno = failure;
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return listenFd;
}

// Sends all of `size` bytes; false when the peer is gone.
inline bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t w = ::send(fd, data, size, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        size -= size_t(w);
    }
    return true;
}

// What came until the request's head ended with its blank line, or until the
// peer stopped: the head, perhaps with the start of the body after it.
inline std::string readHead(int fd)
{
    std::string head;
    char buf[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        head.append(buf, size_t(r));
    }
    return head;
}

// Closes an answered connection once the peer has read to the end and closed
// its side, so that no reset cuts the answer short.
inline void closeAnswered(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) { }
    ::close(fd);
}

// Runs a program to its end, its output into `log` (appended); its exit
// status, or -1 when it could not run.
inline int runProgram(const std::vector<std::string> &argv, const std::string &log = "/dev/null")
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether something accepts on 127.0.0.1:port.
inline bool accepts(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::connect(fd, (sockaddr *)&addr, sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// nginx from the system's packages on 127.0.0.1 with TLS (HTTP/2 and
// HTTP/1.1 by ALPN, or HTTP/1.1 alone), on a self-signed certificate for
// 127.0.0.1 made with the openssl command line; its files in a temporary
// folder of its own. Started by fork, so before any thread exists.
class TlsServer
{
public:
    TlsServer() = default;
    TlsServer(const TlsServer &) = delete;
    TlsServer &operator=(const TlsServer &) = delete;
    ~TlsServer() { stop(); }

    // `locations`: the server block's location lines. False with error() set
    // when it cannot start.
    bool start(const std::string &locations, bool http2 = true)
    {
        m_http2 = http2;
        char dirTemplate[] = "/tmp/kivo-bench-tls-XXXXXX";
        if (!::mkdtemp(dirTemplate))
            return failed("cannot make a temporary folder");
        m_dir = dirTemplate;
        m_caFile = m_dir + "/cert.pem";
        const std::string key = m_dir + "/key.pem";
        const std::string log = m_dir + "/openssl.log";
        if (runProgram(
                { "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", m_caFile, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost" },
                log)
            != 0)
            return failed("openssl could not make the certificate (see " + log + ")");
        // A free port may be taken before nginx binds it: then another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            unsigned short port = 0;
            const int probe = listenOnLoopback(&port);
            if (probe < 0)
                return failed("no free port");
            ::close(probe);
            if (launch(port, key, locations)) {
                m_port = port;
                return true;
            }
        }
        return failed("nginx did not start (see " + m_dir + "/error.log)");
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            m_dir.clear();
        }
    }

    std::string url(const std::string &path) const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::string caFile() const { return m_caFile; } // for SSL_CERT_FILE and curl --cacert
    std::string error() const { return m_error; }

private:
    bool failed(const std::string &why)
    {
        m_error = why;
        return false;
    }

    bool launch(unsigned short port, const std::string &key, const std::string &locations)
    {
        const std::string conf = m_dir + "/nginx.conf";
        {
            std::ofstream out(conf);
            out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                << "pid " << m_dir << "/nginx.pid;\nerror_log " << m_dir << "/error.log warn;\n"
                << "events { worker_connections 256; }\nhttp {\n";
            for (const char *kind : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
                out << "  " << kind << "_temp_path " << m_dir << "/" << kind << "_temp;\n";
            out << "  access_log off;\n  client_max_body_size 0;\n  keepalive_requests 100000;\n"
                << "  server {\n    listen 127.0.0.1:" << port << (m_http2 ? " ssl http2;\n" : " ssl;\n")
                << "    ssl_certificate " << m_caFile << ";\n    ssl_certificate_key " << key << ";\n"
                << locations << "  }\n}\n";
            if (!out)
                return false;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
            }
            const std::string prefix = m_dir + "/";
            const std::string errors = m_dir + "/error.log";
            ::execlp("nginx", "nginx", "-e", errors.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(),
                (char *)nullptr);
            std::_Exit(127);
        }
        if (m_pid < 0)
            return false;
        for (int i = 0; i < 500; ++i) {
            if (accepts(port))
                return true;
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return false;
    }

    std::string m_dir;
    std::string m_caFile;
    std::string m_error;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
    bool m_http2 = true;
};

inline double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

inline double milliseconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The mean of the two middle values for an even count; 0 for none.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The upper of the two middle values for an even count; 0 for none. The
// window benches have always printed this one, so their figures stay
// comparable with earlier runs.
inline double upperMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Keeps the messages a bench's window would show, so a bench can tell a
// failure from a result; the file dialog answers `picture`.
class RecordingUi final : public kivo::UiServices
{
public:
    void showMessage(const QString &text) override { messages.append(text); }
    void openInBrowser(const QString &) override { }
    QString getOpenFileName(const kivo::FileDialogOptions &) override { return picture; }
    QString picture;
    QStringList messages;
};

} // namespace benchsupport
