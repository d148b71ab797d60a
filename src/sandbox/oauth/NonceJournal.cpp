// SPDX-License-Identifier: MIT
#include "sandbox/oauth/NonceJournal.h"

#include "sandbox/oauth/OAuthRules.h"

#include <QSaveFile>

#include <algorithm>
#include <charconv>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The journal is rewritten with the live nonces only once it holds this many
// lines and twice as many as there are live ones.
constexpr qsizetype kCompactLines = 50000;

// "timestamp key": the key is percent-encoded, so a line holds no blank or
// line break of its own.
QByteArray journalLine(const QByteArray &key, qint64 timestamp)
{
    QByteArray line(21 + key.size() + 1, Qt::Uninitialized);
    char *to = std::to_chars(line.data(), line.data() + 20, timestamp).ptr;
    *to++ = ' ';
    to = std::copy(key.begin(), key.end(), to);
    *to++ = '\n';
    line.truncate(to - line.constData());
    return line;
}

} // namespace

QByteArray nonceKey(QByteArrayView consumerKey, QByteArrayView nonce)
{
    return encodedPair(consumerKey, nonce);
}

// A line cut short by a kill is skipped.
bool NonceJournal::open(const QString &path, QString *error)
{
    m_path = path;
    m_file.setFileName(path);
    if (m_file.open(QIODevice::ReadOnly)) {
        while (!m_file.atEnd()) {
            const QByteArray line = m_file.readLine();
            ++m_lines;
            const qsizetype blank = line.indexOf(' ');
            if (!line.endsWith('\n') || blank <= 0)
                continue;
            bool ok = false;
            const qint64 timestamp = line.left(blank).toLongLong(&ok);
            const QByteArray key = line.mid(blank + 1).chopped(1);
            if (ok && !key.isEmpty())
                remember(key, timestamp);
        }
        m_file.close();
    }
    // Unbuffered: each line goes to the system at once and outlives a kill.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = u"cannot write %1: %2"_s.arg(path, m_file.errorString());
        return false;
    }
    m_file.setPermissions(kOwnerOnly);
    return true;
}

bool NonceJournal::used(const QByteArray &key, qint64 now, qint64 window)
{
    forget(now - window);
    return m_nonces.contains(key);
}

void NonceJournal::record(const QByteArray &key, qint64 timestamp, qint64 now, qint64 window)
{
    forget(now - window);
    remember(key, timestamp);
    append(key, timestamp);
    if (m_lines >= kCompactLines && m_lines > 2 * m_nonces.size())
        compact();
}

void NonceJournal::restore(const QString &consumerKey, const QString &nonce, qint64 timestamp)
{
    const QByteArray key = nonceKey(consumerKey.toUtf8(), nonce.toUtf8());
    remember(key, timestamp);
    append(key, timestamp);
}

void NonceJournal::remember(const QByteArray &key, qint64 timestamp)
{
    auto it = m_nonces.find(key);
    if (it != m_nonces.end() && it.value() >= timestamp)
        return;
    m_nonces.insert(key, timestamp);
    m_ages.push({ timestamp, key });
}

// A nonce whose timestamp left the window can never be replayed: a request
// with that timestamp is refused before its nonce is looked at.
void NonceJournal::forget(qint64 oldest)
{
    while (!m_ages.empty() && m_ages.top().first < oldest) {
        const Aged aged = m_ages.top();
        m_ages.pop();
        const auto it = m_nonces.constFind(aged.second);
        if (it != m_nonces.cend() && it.value() == aged.first)
            m_nonces.erase(it);
    }
}

void NonceJournal::append(const QByteArray &key, qint64 timestamp)
{
    if (!m_file.isOpen())
        return;
    m_file.write(journalLine(key, timestamp));
    ++m_lines;
}

void NonceJournal::compact()
{
    QByteArray bytes;
    for (auto it = m_nonces.cbegin(); it != m_nonces.cend(); ++it)
        bytes += journalLine(it.key(), it.value());
    m_file.close();
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(kOwnerOnly);
        if (file.write(bytes) == bytes.size() && file.commit())
            m_lines = m_nonces.size();
    }
    // Appending goes on either way; a journal that could not be rewritten is only longer.
    m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

} // namespace sandbox
