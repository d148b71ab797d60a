#pragma once

// What every bench may need: the process's own memory figures, a listening
// socket on 127.0.0.1 for a server a bench forks, a two-middles median and a
// stand-in for the program's message boxes and dialogs.

#include "platform/UiServices.h"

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

// The mean of the two middle values for an even count; 0 for none.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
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
