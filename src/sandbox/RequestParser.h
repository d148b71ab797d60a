// SPDX-License-Identifier: MIT
#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>

namespace sandbox {

// Splits what a client sends into requests, however the bytes arrive: each
// byte is looked at a bounded number of times, so a long pipeline costs what
// it holds, not its square. It holds no socket; the server feeds it.
class RequestParser
{
public:
    struct Event
    {
        enum class Kind {
            NeedMore, // nothing complete yet
            Continue, // a head asked for "100 Continue" and its body is still to come
            Request, // a complete request
            Refusal, // the stream cannot be read on; nothing follows
        };
        Kind kind = Kind::NeedMore;
        HttpRequest request; // Request; for a Refusal, the method when it was read
        bool keepAlive = true; // Request
        int status = 0; // Refusal
        QByteArray message; // Refusal
    };

    explicit RequestParser(qint64 maxBodyBytes)
        : m_maxBody(maxBodyBytes)
    {
    }

    void feed(QByteArrayView data);
    Event next();

    qsizetype buffered() const { return m_buffer.size() - m_pos; }
    bool refused() const { return m_state == State::Refused; }
    // The length of the body the parsed head announced and that has not all
    // arrived yet; 0 when none is awaited.
    qint64 awaitedBody() const { return m_state == State::Body ? m_bodyLength : 0; }
    const QByteArray &awaitedMethod() const { return m_request.method; }
    // Room for that body in one piece, so that it is not copied as it grows.
    void makeRoomForBody();
    // Nothing more is read: what is buffered goes, and next() says nothing more.
    void abandon();
    // Bytes of a request that is not complete yet (blank lines between requests do not count).
    bool midRequest() const;

private:
    enum class State { Head, Body, Refused };

    qsizetype findHeadEnd(qsizetype &separator);
    Event parseHead(qsizetype end, qsizetype separator);
    Event refuse(int status, const QByteArray &message, const QByteArray &method = {});
    void compact();
    QByteArray takeBody();

    qint64 m_maxBody;
    QByteArray m_buffer;
    qsizetype m_pos = 0; // first byte not consumed yet
    qsizetype m_scan = 0; // head search resumes here
    State m_state = State::Head;
    HttpRequest m_request;
    bool m_keepAlive = true;
    qint64 m_bodyLength = 0;
    bool m_continueSent = false;
};

} // namespace sandbox
