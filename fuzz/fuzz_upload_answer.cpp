// SPDX-License-Identifier: MIT
// The large-upload path's answer parser, fed answers in arbitrary pieces:
// - any bytes: it ends, and the result does not depend on how they were cut;
//   the body never holds more than what was given; where the head is a plain
//   status line with one Content-Length and no Transfer-Encoding, the body is
//   exactly the bytes after the head, up to that length;
// - a chunked answer built here: the body is the chunks joined; with one
//   framing byte spoilt or a chunk size that is no number it fails; cut short
//   it is neither complete nor failed;
// - a fixed-length answer built here: the body is the first Content-Length
//   bytes, what follows is not read; cut short it waits for the rest.

#include "FuzzSupport.h"

#include "platform/HttpUploadSocket.h"

#include <algorithm>
#include <vector>

using kivo::HttpAnswerParser;
using kivofuzz::show;

namespace {

struct Result
{
    bool failed = false;
    QString error;
    HttpAnswerParser::Stage stage = HttpAnswerParser::Stage::Head;
    int status = 0;
    qint64 declared = -1;
    QByteArray body;

    bool operator==(const Result &o) const
    {
        return failed == o.failed && error == o.error && stage == o.stage && status == o.status
            && declared == o.declared && body == o.body;
    }
};

QString describe(const Result &r)
{
    return QStringLiteral("failed=%1 (%2) stage=%3 status=%4 declared=%5 body=%6")
        .arg(r.failed)
        .arg(r.error)
        .arg(int(r.stage))
        .arg(r.status)
        .arg(r.declared)
        .arg(show(r.body));
}

// Each piece is handed over in place, so a read past it is a read past the
// caller's bytes.
Result run(const QByteArray &method, const QByteArray &answer, std::vector<qsizetype> cuts)
{
    for (qsizetype &c : cuts)
        c %= answer.size() + 1;
    cuts.push_back(answer.size());
    std::sort(cuts.begin(), cuts.end());
    HttpAnswerParser parser(method);
    qsizetype at = 0;
    for (const qsizetype cut : cuts) {
        const bool more = parser.feed(QByteArrayView(answer.constData() + at, cut - at));
        at = cut;
        if (!more)
            break;
        FUZZ_CHECK(!parser.failed() && parser.stage() != HttpAnswerParser::Stage::Done,
            describe(Result { parser.failed(), parser.errorString(), parser.stage(), 0, -1, {} }));
    }
    Result r;
    r.failed = parser.failed();
    r.error = parser.errorString();
    r.stage = parser.stage();
    r.status = parser.status();
    r.declared = parser.declaredLength();
    r.body = parser.takeBody();
    FUZZ_CHECK(r.failed == !r.error.isEmpty(), describe(r));
    return r;
}

bool allDigits(const QByteArray &text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The fixed-length framing read independently, for the plain heads where it
// is unambiguous; false when the head is not one of those.
struct Plain
{
    qsizetype bodyStart = 0;
    qint64 length = -1; // -1: the length is unusable and must be refused
};

bool plainHead(const QByteArray &answer, Plain &plain)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = answer.left(end).split('\n');
    QList<QByteArray> clean;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return false;
            line.chop(1);
        }
        if (line.contains('\r'))
            return false;
        clean.append(line);
    }
    const QByteArray status = clean.first().trimmed();
    if (!status.startsWith("HTTP/1.") || status.size() < 12 || status.at(8) != ' '
        || !allDigits(status.mid(9, 3)) || status.at(9) < '2')
        return false;
    const int code = status.mid(9, 3).toInt();
    if (code == 204 || code == 304)
        return false;
    QList<QByteArray> lengths;
    for (qsizetype i = 1; i < clean.size(); ++i) {
        const qsizetype colon = clean.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = clean.at(i).left(colon).trimmed().toLower();
        const QByteArray value = clean.at(i).mid(colon + 1).trimmed();
        if (name == "transfer-encoding")
            return false;
        if (name == "content-length")
            lengths.append(value);
    }
    if (lengths.size() != 1 || lengths.first().isEmpty() || lengths.first().size() > 15)
        return false;
    plain.bodyStart = end + 4;
    plain.length = allDigits(lengths.first()) ? lengths.first().toLongLong() : -1;
    return true;
}

QByteArray hexSize(FuzzedDataProvider &in, qsizetype size)
{
    QByteArray hex = QByteArray::number(size, 16);
    if (in.ConsumeBool())
        hex = hex.toUpper();
    hex.prepend(QByteArray(in.ConsumeIntegralInRange(0, 3), '0'));
    if (in.ConsumeIntegralInRange(0, 3) == 0)
        hex += ";name=value";
    return hex;
}

void rawAnswer(FuzzedDataProvider &in, const QByteArray &method, const std::vector<qsizetype> &cuts)
{
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    const QByteArray answer(bytes.data(), qsizetype(bytes.size()));

    const Result whole = run(method, answer, {});
    const Result split = run(method, answer, cuts);
    FUZZ_CHECK(
        whole == split, [&] { return describe(whole) + u'\n' + describe(split) + u'\n' + show(answer); });
    FUZZ_CHECK(whole.body.size() <= answer.size(), describe(whole));

    Plain plain;
    if (method == "HEAD" || !plainHead(answer, plain))
        return;
    if (plain.length < 0) {
        FUZZ_CHECK(whole.failed, [&] { return describe(whole) + u'\n' + show(answer); });
        return;
    }
    const QByteArray expected = answer.mid(plain.bodyStart, plain.length);
    FUZZ_CHECK(!whole.failed && whole.body == expected && whole.declared == plain.length,
        [&] { return describe(whole) + u'\n' + show(answer); });
    const bool complete = answer.size() - plain.bodyStart >= plain.length;
    FUZZ_CHECK((whole.stage == HttpAnswerParser::Stage::Done) == complete, describe(whole));
}

void chunkedAnswer(FuzzedDataProvider &in, const std::vector<qsizetype> &cuts)
{
    QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    QByteArray joined;
    QList<qsizetype> dataEnds; // where each chunk's closing CRLF starts
    QList<QPair<qsizetype, qsizetype>> sizeLines;
    const int chunks = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < chunks; ++i) {
        const std::string data = in.ConsumeRandomLengthString(300);
        if (data.empty())
            continue;
        const QByteArray size = hexSize(in, qsizetype(data.size()));
        sizeLines.append({ answer.size(), size.size() });
        answer += size + "\r\n";
        answer.append(data.data(), qsizetype(data.size()));
        dataEnds.append(answer.size());
        answer += "\r\n";
        joined.append(data.data(), qsizetype(data.size()));
    }
    const qsizetype lastChunk = answer.size();
    answer += hexSize(in, 0) + "\r\n";
    const qsizetype complete = answer.size();
    if (in.ConsumeBool())
        answer += "Trailer: x\r\n";
    answer += "\r\n";

    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        const Result r = run("GET", answer, cuts);
        FUZZ_CHECK(
            !r.failed && r.stage == HttpAnswerParser::Stage::Done && r.body == joined && r.status == 200,
            [&] { return describe(r) + u'\n' + show(answer); });
        break;
    }
    case 1: {
        if (dataEnds.isEmpty())
            return;
        const qsizetype at = dataEnds.at(in.ConsumeIntegralInRange<qsizetype>(0, dataEnds.size() - 1));
        const qsizetype which = in.ConsumeIntegralInRange(0, 1);
        char spoilt = char(in.ConsumeIntegral<uint8_t>());
        if (spoilt == "\r\n"[which])
            spoilt = 'x';
        answer[at + which] = spoilt;
        const Result r = run("GET", answer, cuts);
        FUZZ_CHECK(r.failed, [&] { return describe(r) + u'\n' + show(answer); });
        break;
    }
    case 2: {
        // A size line that starts with no hex digit is no size.
        if (sizeLines.isEmpty())
            return;
        const auto line = sizeLines.at(in.ConsumeIntegralInRange<qsizetype>(0, sizeLines.size() - 1));
        answer.replace(line.first, line.second, "zz");
        const Result r = run("GET", answer, cuts);
        FUZZ_CHECK(r.failed, [&] { return describe(r) + u'\n' + show(answer); });
        break;
    }
    default: {
        const qsizetype cut = in.ConsumeIntegralInRange<qsizetype>(0, complete - 1);
        const QByteArray shorter = answer.left(cut);
        const Result r = run("GET", shorter, cuts);
        FUZZ_CHECK(!r.failed && r.stage != HttpAnswerParser::Stage::Done,
            [&] { return describe(r) + u'\n' + show(shorter); });
        if (cut >= lastChunk)
            FUZZ_CHECK(r.body == joined, describe(r));
        else
            FUZZ_CHECK(joined.startsWith(r.body), describe(r));
        break;
    }
    }
}

void fixedAnswer(FuzzedDataProvider &in, const std::vector<qsizetype> &cuts)
{
    int status = in.ConsumeIntegralInRange(200, 599);
    if (status == 204 || status == 304)
        status = 200;
    const qsizetype length = in.ConsumeIntegralInRange<qsizetype>(0, 2000);
    const std::string sent = in.ConsumeRemainingBytesAsString();
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status)
        + " X\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    const qsizetype bodyStart = answer.size();
    answer.append(sent.data(), qsizetype(sent.size()));

    const Result r = run("POST", answer, cuts);
    const qsizetype given = answer.size() - bodyStart;
    FUZZ_CHECK(!r.failed && r.status == status && r.declared == length, describe(r));
    if (given >= length)
        FUZZ_CHECK(
            r.stage == HttpAnswerParser::Stage::Done && r.body == answer.mid(bodyStart, length), describe(r));
    else
        FUZZ_CHECK(r.stage == HttpAnswerParser::Stage::Fixed && r.body == answer.mid(bodyStart), describe(r));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parser's size limits (64 KiB lines, 1 MiB heads) are checked against
    // what has arrived so far; inputs stay below them so that cuts cannot matter.
    if (size > 60000)
        return 0;
    FuzzedDataProvider in(data, size);
    std::vector<qsizetype> cuts(in.ConsumeIntegralInRange(0, 8));
    for (qsizetype &c : cuts)
        c = in.ConsumeIntegral<uint16_t>();
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        rawAnswer(in, "GET", cuts);
        break;
    case 1:
        rawAnswer(in, "HEAD", cuts);
        break;
    case 2:
        chunkedAnswer(in, cuts);
        break;
    default:
        fixedAnswer(in, cuts);
        break;
    }
    return 0;
}
