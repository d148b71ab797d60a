// SPDX-License-Identifier: MIT
// The sandbox's request parser, fed what a client may send in arbitrary pieces:
// - any bytes: never a crash; the same requests (and refusal) whatever the
//   cuts; nothing after a refusal; at most one "100 Continue" per request;
//   no more requests than the bytes could hold;
// - a pipeline of well-formed requests built here, with blank lines between
//   them now and then, LF or CRLF line ends and any tail after them: exactly
//   those requests come out, in order, with their bodies.

#include "FuzzSupport.h"

#include "sandbox/http/RequestParser.h"

#include <algorithm>
#include <vector>

using kivofuzz::show;
using sandbox::HttpRequest;
using sandbox::RequestParser;
using Kind = RequestParser::Event::Kind;

namespace {

// Every parser gets this limit; the bodies pipeline() builds reach at most 200 bytes, so they stay
// well under it.
constexpr qint64 kMaxBody = 4096;

// What is kept of one request or refusal, so that two runs can be compared. The defaults of status
// and message matter: pipeline() leaves them alone in what it expects, so a request event that
// carries either does not match.
struct Seen
{
    Kind kind;
    HttpRequest request;
    bool keepAlive = true;
    int status = 0;
    QByteArray message;

    bool operator==(const Seen &o) const
    {
        return kind == o.kind && request.method == o.request.method && request.target == o.request.target
            && request.version == o.request.version && request.headers == o.request.headers
            && request.body == o.request.body && keepAlive == o.keepAlive && status == o.status
            && message == o.message;
    }
};

// One line per event, used as the text of a failed check.
QString describe(const QList<Seen> &events)
{
    QString out;
    for (const Seen &e : events) {
        if (e.kind == Kind::Refusal)
            out += QStringLiteral("refusal %1 %2\n").arg(e.status).arg(QString::fromLatin1(e.message));
        else
            out += QStringLiteral("request %1 %2 %3 headers=%4 body=%5 keepAlive=%6\n")
                       .arg(show(e.request.method), show(e.request.target), show(e.request.version))
                       .arg(e.request.headers.size())
                       .arg(show(e.request.body))
                       .arg(e.keepAlive);
    }
    return out;
}

// Requests and the refusal as they come out; "100 Continue" is checked here
// and left out, since whether one is due depends on how the bytes came.
QList<Seen> parse(const QByteArray &input, std::vector<qsizetype> cuts)
{
    // Folds each cut into 0 to size, both ends included. With 3 bytes of input, 7 becomes 3 and 4
    // becomes 0; with none, the divisor is 1, not 0.
    for (qsizetype &c : cuts)
        c %= input.size() + 1;
    // The end is a cut too, so the last piece is fed, and an empty cut list means the whole input
    // in one go.
    cuts.push_back(input.size());
    // Unsorted cuts would make cut - at negative. Equal cuts are kept and feed an empty piece.
    std::sort(cuts.begin(), cuts.end());
    RequestParser parser(kMaxBody);
    QList<Seen> events;
    bool continued = false;
    qsizetype at = 0;
    for (const qsizetype cut : cuts) {
        parser.feed(QByteArrayView(input.constData() + at, cut - at));
        at = cut;
        // One piece may finish several requests, so the parser is drained before it gets more.
        for (;;) {
            RequestParser::Event e = parser.next();
            if (e.kind == Kind::NeedMore)
                break;
            // Runs before the Continue case, so after a refusal even a Continue fails.
            FUZZ_CHECK(events.isEmpty() || events.last().kind != Kind::Refusal, describe(events));
            if (e.kind == Kind::Continue) {
                FUZZ_CHECK(!continued, describe(events) + show(input));
                continued = true;
                continue;
            }
            // A request or refusal ends the span in which one Continue is allowed; the flag
            // outlives a single piece.
            continued = false;
            events.append({ e.kind, e.request, e.keepAlive, e.status, e.message });
        }
    }
    // Asking again without new bytes must still yield nothing.
    FUZZ_CHECK(parser.next().kind == Kind::NeedMore, describe(events));
    return events;
}

void anyBytes(FuzzedDataProvider &in, const std::vector<qsizetype> &cuts)
{
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    const QByteArray input(bytes.data(), qsizetype(bytes.size()));
    const QList<Seen> whole = parse(input, {});
    const QList<Seen> split = parse(input, cuts);
    FUZZ_CHECK(whole == split,
        [&] { return describe(whole) + QStringLiteral("---\n") + describe(split) + show(input); });
    // The shortest request is "A / HTTP/1.0" and "\n\n": 14 bytes, then its body.
    qsizetype needed = 0;
    // Refusals count for nothing. Two requests with bodies of 3 and 0 bytes need 17 + 14 = 31
    // bytes of input.
    for (const Seen &e : whole) {
        if (e.kind == Kind::Request)
            needed += 14 + e.request.body.size();
    }
    FUZZ_CHECK(needed <= input.size(), describe(whole) + show(input));
}

// Length is low to high, both included. Once the fuzz data runs out, the provider returns the
// lower bound, so this ends with the first character of the alphabet.
QByteArray pickFrom(FuzzedDataProvider &in, const char *alphabet, int low, int high)
{
    const qsizetype count = qsizetype(std::strlen(alphabet));
    QByteArray out;
    const int length = in.ConsumeIntegralInRange(low, high);
    for (int i = 0; i < length; ++i)
        out += alphabet[in.ConsumeIntegralInRange<qsizetype>(0, count - 1)];
    return out;
}

void pipeline(FuzzedDataProvider &in, const std::vector<qsizetype> &cuts)
{
    static const char *const methods[] = { "GET", "POST", "HEAD", "PUT", "X-Y" };
    const char *tokenChars = "abcXYZ019-_.!~*'+";
    const char *targetChars = "abz/?=&%09:+#";
    const char *valueChars = "ab Z09:;,=\"/\t";
    QByteArray input;
    QList<Seen> expected;
    const int count = in.ConsumeIntegralInRange(1, 6);
    for (int r = 0; r < count; ++r) {
        // Chosen once per request, so line ends may differ between requests but not within one
        // head.
        const QByteArray eol = in.ConsumeBool() ? "\r\n" : "\n";
        if (in.ConsumeIntegralInRange(0, 3) == 0)
            input += in.ConsumeBool() ? "\r\n" : "\n";
        Seen e;
        e.kind = Kind::Request;
        e.request.method = methods[in.ConsumeIntegralInRange(0, 4)];
        // No space is in targetChars, as a space would split the request line elsewhere.
        e.request.target = '/' + pickFrom(in, targetChars, 0, 12);
        e.request.version = in.ConsumeBool() ? "HTTP/1.1" : "HTTP/1.0";
        QByteArray head = e.request.method + ' ' + e.request.target + ' ' + e.request.version + eol;
        QByteArray connection;
        const int headers = in.ConsumeIntegralInRange(0, 4);
        for (int h = 0; h < headers; ++h) {
            QByteArray name = pickFrom(in, tokenChars, 1, 8);
            const QByteArray lower = name.toLower();
            if (lower == "content-length" || lower == "transfer-encoding")
                continue;
            // Outer spaces and tabs are cut off, since the parser must deliver the value without
            // them; inner ones stay.
            QByteArray value = pickFrom(in, valueChars, 0, 10).trimmed();
            if (in.ConsumeIntegralInRange(0, 3) == 0) {
                name = "Connection";
                value = in.ConsumeBool() ? "close" : "keep-alive";
            }
            // Only the first Connection header counts: "close" followed by "keep-alive" leaves
            // "close".
            if (name.toLower() == "connection" && connection.isNull())
                connection = value.toLower();
            head += name + ':' + (in.ConsumeBool() ? " " : "") + value + eol;
            e.request.headers.append({ name, value });
        }
        // The body may hold any bytes, even blank lines or another request's text, so only
        // Content-Length marks its end.
        const std::string body = in.ConsumeRandomLengthString(200);
        e.request.body = QByteArray(body.data(), qsizetype(body.size()));
        // An empty body is sent either with "Content-Length: 0" or without the header.
        if (!e.request.body.isEmpty() || in.ConsumeBool()) {
            head += "Content-Length: " + QByteArray::number(e.request.body.size()) + eol;
            e.request.headers.append({ "Content-Length", QByteArray::number(e.request.body.size()) });
        }
        // With no Connection header, HTTP/1.1 gives true and HTTP/1.0 false. A false value does
        // not end the pipeline: the requests after it are still expected.
        e.keepAlive = e.request.version == "HTTP/1.1" ? !connection.contains("close")
                                                      : connection.contains("keep-alive");
        input += head + eol + e.request.body;
        expected.append(e);
    }
    const std::string tail = in.ConsumeRemainingBytesAsString();
    input.append(tail.data(), qsizetype(tail.size()));

    const QList<Seen> got = parse(input, cuts);
    // The tail may add requests or a refusal, so only the leading events are compared.
    FUZZ_CHECK(got.size() >= expected.size() && got.mid(0, expected.size()) == expected,
        [&] { return describe(expected) + QStringLiteral("---\n") + describe(got) + show(input); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The provider takes integers from the end of the data and strings from the front.
    FuzzedDataProvider in(data, size);
    std::vector<qsizetype> cuts(in.ConsumeIntegralInRange(0, 8));
    for (qsizetype &c : cuts)
        c = in.ConsumeIntegral<uint16_t>();
    if (in.ConsumeBool())
        anyBytes(in, cuts);
    else
        pipeline(in, cuts);
    return 0;
}
