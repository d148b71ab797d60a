// SPDX-License-Identifier: MIT
#include "cli/CliOutput.h"

#include "requestlog/RequestRecord.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kivo {

// Writes the command line's output and takes it from the observed requests: answers are kept byte
// for byte for writeOutput(), and upload progress goes to standard error. RefusingProxy points the
// process's proxy variables at a port it holds, so it has to be built before the first request and
// outlive the last.
bool writeOutput(const QByteArray &bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0;
}

void AnswerCapture::answerReceived(const ReceivedAnswer &answer)
{
    m_answered = answer.failure.isEmpty();
    // A failed request clears the body too, so no earlier answer is left behind.
    m_body = m_answered ? answer.body : QByteArray(); // shared with the request's buffer, not copied
}

void AnswerCapture::forget()
{
    m_body = QByteArray();
    m_answered = false;
}

void ProgressLine::uploadProgress(qint64 sent, qint64 total)
{
    // A total of 0 would divide by zero in the percentage.
    if (total <= 0)
        return;
    const QByteArray line
        = (u"\r发送进度 %1 / %2 (%3%)"_s.arg(byteSizeText(sent), byteSizeText(total)).arg(sent * 100 / total))
              .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::requestFinished()
{
    if (m_shown)
        std::fputc('\n', stderr);
    m_shown = false;
}

RefusingProxy::RefusingProxy()
{
    // Bound and never listening: a connection to it is refused at once.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname() then
    // reports.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));
    for (const char *name :
        { "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" })
        qputenv(name, proxy);
    // Hosts listed in these would bypass the proxy.
    for (const char *name : { "no_proxy", "NO_PROXY" })
        qunsetenv(name);
}

RefusingProxy::~RefusingProxy()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace kivo
