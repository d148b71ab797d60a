// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RequestMask.h"
#include "requestlog/RequestRecord.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>

#include <deque>

namespace kivo {

// The last kCapacity requests, in memory only: they hold tokens. Bodies and
// answers are kept while their sizes add up to at most KeptBytesBudget; past
// it the oldest give theirs up (the record itself and its summary stay).
class RequestLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCapacity = 500;
    static constexpr qsizetype kKeptBytesBudget = qsizetype(64) << 20;

    explicit RequestLog(QObject *parent = nullptr);

    // A request as it goes out. body may be null (none); it is read in place
    // and shared, never copied. signing is what the request carried (null: not
    // signed); redirectedFrom the record whose redirect this hop follows (0:
    // none). Returns the record's id.
    quint64 begin(const QByteArray &method, const QByteArray &address, const HeaderList &headers,
        const QByteArray *body, const SigningDetails *signing = nullptr, quint64 redirectedFrom = 0);
    // The same for a body as its sender describes it: its bytes when it holds
    // them (else only its size is known), and its parts when it was built of
    // them; a body's files are never read here.
    struct Body
    {
        const QByteArray *bytes = nullptr;
        bool present = false;
        qint64 size = 0;
        const QList<MultipartPart> *parts = nullptr;
    };
    quint64 begin(const QByteArray &method, const QByteArray &address, const HeaderList &headers,
        const Body &body, const SigningDetails *signing = nullptr, quint64 redirectedFrom = 0);
    // What came back, or why nothing did.
    void answered(quint64 id, int status, const HeaderList &headers, const QByteArray &body);
    void failed(quint64 id, const QString &failure);
    // A hop whose answer came back but was not followed (a refused redirect):
    // the answer is kept beside why.
    void failed(quint64 id, const QString &failure, int status, const HeaderList &headers);
    // The heads exactly as the engine wrote and read them, and its HTTP version.
    void setRequestHead(quint64 id, const QByteArray &head, const QByteArray &httpVersion);
    void setAnswerHead(quint64 id, const QByteArray &head, const QByteArray &httpVersion);
    // The record is a request of resentFrom sent again.
    void markResent(quint64 id, quint64 resentFrom);

    // Empties the list; the values held stay.
    void clear();

    // Every secret and token value the program has held since it started:
    // the ones handed in here (settings, typed values, tokens issued or
    // renewed) and those standing under sensitive names in any record. They
    // stay hidden in every record, page, copy and export for the whole run.
    void holdValues(const KnownValues &values);
    const KnownValues &heldValues() const { return m_held; }

    const std::deque<RequestRecord> &records() const { return m_records; } // oldest first
    const RequestRecord *find(quint64 id) const;
    qsizetype keptBytes() const { return m_keptBytes; }

signals:
    void recordAdded(quint64 id);
    void recordFinished(quint64 id);
    void cleared();

private:
    RequestRecord *findMutable(quint64 id);
    void keep(QByteArray &slot, bool &kept, const QByteArray &bytes);
    void trimToBudget();
    void holdNamedValues(const QString &text);

    std::deque<RequestRecord> m_records;
    QHash<quint64, QElapsedTimer> m_timers;
    quint64 m_nextId = 1;
    qsizetype m_keptBytes = 0;
    KnownValues m_held;
    QSet<QString> m_heldSet[3]; // by Sensitivity, to keep m_held free of repeats
};

} // namespace kivo
