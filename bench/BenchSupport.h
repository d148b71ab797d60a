// SPDX-License-Identifier: MIT
#pragma once

// What every bench may need: the process's own memory figures, a listening
// socket on 127.0.0.1 and the plain socket calls of a server a bench forks,
// timer readings, medians and a stand-in for the program's message boxes and
// dialogs.

#include "platform/system/UiServices.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
