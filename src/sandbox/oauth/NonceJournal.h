// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <queue>
#include <vector>

namespace sandbox {

// The nonces used within the timestamp window. They matter only while their
// timestamp is in the window and one is recorded by every signed request, so
// they live in memory, forgotten by age, and each is appended to a journal
// (nonces.log) that a restart reads back: a line written without a sync per
// request costs a signed read nothing like a database transaction would.
class NonceJournal
{
public:
    // Reads the journal of before a restart, then appends to it.
    bool open(const QString &path, QString *error);

    // Whether the consumer already used this nonce with a timestamp still in
    // the window (now - window or later); those that left it are forgotten.
    // key is nonceKey(consumer key, nonce), made once for both.
    bool used(const QByteArray &key, qint64 now, qint64 window);
    void record(const QByteArray &key, qint64 timestamp, qint64 now, qint64 window);
    // One an older sandbox kept in its state file.
    void restore(const QString &consumerKey, const QString &nonce, qint64 timestamp);

private:
    using Aged = std::pair<qint64, QByteArray>; // timestamp, key

    void remember(const QByteArray &key, qint64 timestamp);
    void forget(qint64 oldest);
    void append(const QByteArray &key, qint64 timestamp);
    void compact();

    QString m_path;
    QHash<QByteArray, qint64> m_nonces; // consumer key "&" nonce -> timestamp
    std::priority_queue<Aged, std::vector<Aged>, std::greater<Aged>> m_ages; // oldest on top
    QFile m_file;
    qsizetype m_lines = 0;
};

QByteArray nonceKey(QByteArrayView consumerKey, QByteArrayView nonce); // their UTF-8 bytes

} // namespace sandbox
