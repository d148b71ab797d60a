// SPDX-License-Identifier: MIT
#include "platform/http/AnswerBuffer.h"

#include <QtGlobal>

#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace kivo {

namespace {

// Answers of unknown length beyond this grow in pages of their own.
constexpr size_t kPagesFrom = size_t(4) << 20;
// They are moved into the answer in slices of this size, each unmapped once copied.
constexpr size_t kSlice = size_t(4) << 20;

size_t pageSize()
{
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

} // namespace

AnswerBuffer::~AnswerBuffer()
{
    release();
}

void AnswerBuffer::expect(qint64 declared)
{
    if (declared <= 0)
        return;
    try {
        m_start.reserve(qsizetype(declared));
    } catch (const std::bad_alloc &) {
        // read on without the reservation
    }
}

bool AnswerBuffer::append(const char *data, size_t n)
{
    try {
        const bool fits = m_start.capacity() - m_start.size() >= qsizetype(n);
        if (!m_pages && (fits || size_t(m_size) + n <= kPagesFrom)) {
            m_start.append(data, qsizetype(n));
        } else {
            if (!m_pages && !m_start.isEmpty()) {
                const QByteArray first = std::exchange(m_start, {});
                if (!grow(size_t(first.size())))
                    return false;
                std::memcpy(m_pages, first.constData(), size_t(first.size()));
                m_used = size_t(first.size());
            }
            if (!grow(m_used + n))
                return false;
            std::memcpy(m_pages + m_used, data, n);
            m_used += n;
        }
    } catch (const std::bad_alloc &) {
        clear();
        return false;
    }
    m_size += qint64(n);
    return true;
}

// Mapped and remapped larger without a copy: the pages move, they are not
// held twice.
bool AnswerBuffer::grow(size_t needed)
{
    if (needed <= m_mapped)
        return true;
    size_t wanted = qMax(qMax(m_mapped * 2, needed), kPagesFrom * 2);
    wanted = (wanted + pageSize() - 1) / pageSize() * pageSize();
    void *const grown = m_pages
        ? ::mremap(m_pages, m_mapped, wanted, MREMAP_MAYMOVE)
        : ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) {
        clear();
        return false;
    }
    m_pages = static_cast<char *>(grown);
    m_mapped = wanted;
    return true;
}

QByteArray AnswerBuffer::take()
{
    m_size = 0;
    if (!m_pages)
        return std::exchange(m_start, {});
    QByteArray whole;
    try {
        whole = QByteArray(qsizetype(m_used), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        release();
        return {};
    }
    // From the end, a slice at a time, each slice's pages unmapped once
    // copied: the answer and one slice are held at most.
    for (size_t end = m_used; end > 0;) {
        const size_t from = end > kSlice ? (end - kSlice) / pageSize() * pageSize() : 0;
        std::memcpy(whole.data() + from, m_pages + from, end - from);
        ::munmap(m_pages + from, m_mapped - from);
        m_mapped = from;
        end = from;
    }
    m_pages = nullptr;
    m_used = m_mapped = 0;
    return whole;
}

void AnswerBuffer::clear()
{
    m_start = QByteArray();
    release();
    m_size = 0;
}

void AnswerBuffer::release()
{
    if (m_pages)
        ::munmap(m_pages, m_mapped);
    m_pages = nullptr;
    m_used = m_mapped = 0;
}

} // namespace kivo
