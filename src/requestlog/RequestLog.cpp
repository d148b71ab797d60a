// SPDX-License-Identifier: MIT
#include "requestlog/RequestLog.h"

#include "platform/Clock.h"

namespace kivo {

// Follows each request from begin, which stores a record and starts its timer, to answered or
// failed, which close it once; later calls for a closed or dropped record do nothing. Ids are
// consecutive, which lets find compute a record's place. m_keptBytes has to equal the summed sizes
// of the bodies still stored, so code that stores or drops bytes must adjust it. Sensitive values
// met on the way are gathered in m_held, which outlives the records.
RequestLog::RequestLog(QObject *parent)
    : QObject(parent)
{
}

quint64 RequestLog::begin(const QByteArray &method, const QByteArray &address, const HeaderList &headers,
    const QByteArray *body, const SigningDetails *signing, quint64 redirectedFrom)
{
    // Presence follows the pointer, not the size: an empty body that is not null still counts as a
    // body of 0 bytes.
    return begin(method, address, headers, Body { body, body != nullptr, body ? body->size() : 0, nullptr },
        signing, redirectedFrom);
}

quint64 RequestLog::begin(const QByteArray &method, const QByteArray &address, const HeaderList &headers,
    const Body &sent, const SigningDetails *signing, quint64 redirectedFrom)
{
    const QByteArray *body = sent.bytes;
    RequestRecord record;
    record.id = m_nextId++;
    record.startedAt = Clock::now();
    record.method = method;
    record.address = address;
    record.requestHeaders = headers;
    record.redirectedFrom = redirectedFrom;
    if (sent.present) {
        const QByteArray type = record.requestHeader("Content-Type");
        record.bodySize = body ? body->size() : sent.size;
        record.bodyKind = body ? classifyBody(*body, type) : classifyUnreadBody(sent.size, type);
        if (record.bodyKind == BodyKind::Multipart)
            record.parts = sent.parts ? *sent.parts
                : body                ? multipartParts(*body, type)
                                      : QList<MultipartPart>();
    }
    if (signing)
        record.signing = *signing;

    // Values are gathered before recordAdded goes out, so a listener that builds a mask from
    // heldValues() already finds them. It also has to happen before record is moved from below.
    holdNamedValues(QString::fromUtf8(record.address));
    for (const auto &[name, value] : record.requestHeaders)
        holdNamedValues(QString::fromUtf8(value));
    if (record.bodyKind == BodyKind::Text && body && body->size() <= RequestRecord::kKeptBodyLimit)
        holdNamedValues(QString::fromUtf8(*body));
    if (record.signing)
        holdNamedValues(record.signing->baseString);

    m_records.push_back(std::move(record));
    RequestRecord &stored = m_records.back();
    if (body)
        keep(stored.body, stored.bodyKept, *body);
    // The bytes are subtracted and the timer removed while the front record still exists. Removing
    // from the front leaves the reference stored valid.
    while (m_records.size() > size_t(kCapacity)) {
        m_keptBytes -= m_records.front().body.size() + m_records.front().responseBody.size();
        m_timers.remove(m_records.front().id);
        m_records.pop_front();
    }
    m_timers[stored.id].start();
    trimToBudget();
    // The id is copied first because a listener may call clear() during the signal, after which
    // the record is gone.
    const quint64 id = m_records.back().id;
    emit recordAdded(id);
    return id;
}

void RequestLog::answered(quint64 id, int status, const HeaderList &headers, const QByteArray &body)
{
    RequestRecord *record = findMutable(id);
    if (!record || record->finished)
        return;
    record->finished = true;
    record->status = status;
    record->responseHeaders = headers;
    record->responseSize = body.size();
    record->durationMs = m_timers.take(id).elapsed();
    keep(record->responseBody, record->responseKept, body);
    if (record->responseKept)
        holdNamedValues(QString::fromUtf8(body));
    trimToBudget();
    emit recordFinished(id);
}

void RequestLog::failed(quint64 id, const QString &failure)
{
    RequestRecord *record = findMutable(id);
    if (!record || record->finished)
        return;
    record->finished = true;
    record->failure = failure.isEmpty() ? QStringLiteral("?") : failure;
    record->durationMs = m_timers.take(id).elapsed();
    emit recordFinished(id);
}

void RequestLog::failed(quint64 id, const QString &failure, int status, const HeaderList &headers)
{
    // Status and headers are set before the call below, which emits recordFinished, so listeners
    // see them. A record already closed keeps its answer.
    if (RequestRecord *record = findMutable(id); record && !record->finished) {
        record->status = status;
        record->responseHeaders = headers;
    }
    failed(id, failure);
}

void RequestLog::setRequestHead(quint64 id, const QByteArray &head, const QByteArray &httpVersion)
{
    if (RequestRecord *record = findMutable(id)) {
        record->requestHead = head;
        if (!httpVersion.isEmpty())
            record->httpVersion = httpVersion;
    }
}

void RequestLog::setAnswerHead(quint64 id, const QByteArray &head, const QByteArray &httpVersion)
{
    if (RequestRecord *record = findMutable(id)) {
        record->responseHead = head;
        if (!httpVersion.isEmpty())
            record->httpVersion = httpVersion;
    }
}

void RequestLog::markResent(quint64 id, quint64 resentFrom)
{
    if (RequestRecord *record = findMutable(id))
        record->resentFrom = resentFrom;
}

void RequestLog::clear()
{
    // m_nextId is not reset, so a late answer to a cleared request cannot land in a new record.
    m_records.clear();
    m_timers.clear();
    m_keptBytes = 0;
    emit cleared();
}

void RequestLog::holdValues(const KnownValues &values)
{
    for (const auto &[value, kind] : values) {
        if (value.isEmpty() || kind == Sensitivity::None)
            continue;
        // Repeats are checked per kind, so one value may be held both as token and as secret;
        // RequestMask::addValue then keeps the stricter kind.
        QSet<QString> &known = m_heldSet[int(kind)];
        if (known.contains(value))
            continue;
        known.insert(value);
        m_held.append({ value, kind });
    }
}

void RequestLog::holdNamedValues(const QString &text)
{
    if (!text.isEmpty())
        holdValues(RequestMask::namedValues(text));
}

const RequestRecord *RequestLog::find(quint64 id) const
{
    // Ids grow by one, so the record sits at a known distance from the front.
    if (m_records.empty() || id < m_records.front().id || id > m_records.back().id)
        return nullptr;
    // With 41 at the front, id 44 is at index 3.
    const RequestRecord &record = m_records[size_t(id - m_records.front().id)];
    return record.id == id ? &record : nullptr;
}

RequestRecord *RequestLog::findMutable(quint64 id)
{
    return const_cast<RequestRecord *>(find(id));
}

void RequestLog::keep(QByteArray &slot, bool &kept, const QByteArray &bytes)
{
    // An empty body counts as kept though nothing is stored; one over the limit is marked not kept
    // and adds no bytes.
    kept = bytes.size() <= RequestRecord::kKeptBodyLimit;
    if (!kept || bytes.isEmpty())
        return;
    slot = bytes; // shared with the buffer that went out or came in
    m_keptBytes += slot.size();
}

void RequestLog::trimToBudget()
{
    // Runs from the oldest on. At 70 MiB, with the oldest two holding 4 and 3 MiB, both are
    // emptied and the walk stops at 63.
    for (RequestRecord &record : m_records) {
        if (m_keptBytes <= kKeptBytesBudget)
            return;
        // The newest record keeps what it has: it is the one being looked at.
        if (&record == &m_records.back())
            return;
        m_keptBytes -= record.body.size() + record.responseBody.size();
        // A body that was empty anyway stays marked as kept, so the pages do not report it as
        // dropped.
        if (!record.body.isEmpty())
            record.bodyKept = false;
        if (!record.responseBody.isEmpty())
            record.responseKept = false;
        record.body.clear();
        record.responseBody.clear();
    }
}

} // namespace kivo
