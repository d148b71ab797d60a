// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <cstddef>

namespace kivo {

// An answer's body as it arrives, held once. Of a declared length it goes
// into one reserved buffer; of an unknown one (chunked, or ended by close)
// into pages of its own grown in place and moved into the answer at the end,
// a slice at a time: a growing buffer would be copied into one twice its
// size, and the whole answer would be held twice.
class AnswerBuffer
{
public:
    AnswerBuffer() = default;
    ~AnswerBuffer();
    AnswerBuffer(const AnswerBuffer &) = delete;
    AnswerBuffer &operator=(const AnswerBuffer &) = delete;

    // Before the first bytes: room for an answer of this length (0: unknown).
    void expect(qint64 declared);
    bool append(const char *data, size_t n); // false: out of memory; nothing kept then
    qint64 size() const { return m_size; }
    bool started() const { return m_size > 0 || m_start.capacity() > 0; }
    QByteArray take(); // the whole body; empty again after
    void clear();

private:
    bool grow(size_t needed);
    void release();

    QByteArray m_start; // an answer of known length, or the start of one
    char *m_pages = nullptr; // the rest of a large one of unknown length
    size_t m_used = 0;
    size_t m_mapped = 0;
    qint64 m_size = 0;
};

} // namespace kivo
