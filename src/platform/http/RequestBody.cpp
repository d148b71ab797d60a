// SPDX-License-Identifier: MIT
#include "platform/http/RequestBody.h"

#include "platform/system/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kivo {

// Builds a request body out of byte and file pieces and reads it back as one stream, holding each
// file to the size recorded when it was added. RequestBody only collects pieces and totals;
// RequestBodyReader walks them in step(), which next() and readData() both call, so the two share
// one position (m_piece, m_offset, m_delivered). Files are opened through openRegularFile() when
// their turn comes, and measured on opening and again at their end. The first failure is kept and
// stops further reading. The reader holds the body by reference, so the body must outlive it.
bool openRegularFile(const QString &path, QFile &file, qint64 &size, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = name.isEmpty() ? -1 : ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno means something only after a failed open(); an empty name skipped that call, so ENOENT
    // is given for it.
    if (fd < 0)
        return refuse(systemErrorText(name.isEmpty() ? ENOENT : errno));
    struct stat info
    {
    };
    // Asked of the open descriptor, not of the path, so the file that was tested is the one that
    // gets read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(u"不是普通文件"_s);
    }
    // Once this succeeds, file owns fd through AutoCloseHandle; until then each refusal has to
    // close it by hand.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString());
    }
    size = qint64(info.st_size);
    return true;
}

void RequestBody::appendBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Neighbouring bytes share one piece: "ab" then "cde" leave a single piece of size 5, while
    // bytes after a file start a new one.
    if (!m_pieces.isEmpty() && !m_pieces.last().isFile())
        m_pieces.last().bytes += bytes;
    else
        m_pieces.append({ bytes, QString(), 0 });
    m_pieces.last().size = m_pieces.last().bytes.size();
    m_size += bytes.size();
}

void RequestBody::appendFile(const QString &path, qint64 size)
{
    // isFile() tests for a null path, so a null one is made empty but not null; otherwise the
    // piece would pass for bytes, with a size but no content.
    m_pieces.append({ QByteArray(), path.isNull() ? u""_s : path, size });
    m_size += size;
}

bool RequestBody::hasFiles() const
{
    return std::any_of(m_pieces.begin(), m_pieces.end(), [](const Piece &p) { return p.isFile(); });
}

RequestBodyReader::RequestBodyReader(const RequestBody &body, QObject *parent)
    : QIODevice(parent)
    , m_body(body)
{
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

RequestBodyReader::~RequestBodyReader() = default;

qint64 RequestBodyReader::bytesAvailable() const
{
    // The base class adds what QIODevice may still buffer, which m_delivered has already counted
    // as given out.
    return failed() ? 0 : m_body.size() - m_delivered + QIODevice::bytesAvailable();
}

bool RequestBodyReader::atEnd() const
{
    return failed() || m_delivered >= m_body.size();
}

void RequestBodyReader::fail(const QString &why)
{
    if (m_failure.isEmpty())
        m_failure = why;
    m_file.close();
}

bool RequestBodyReader::openPiece()
{
    const RequestBody::Piece &piece = m_body.pieces().at(m_piece);
    QString why;
    qint64 now = 0;
    if (!openRegularFile(piece.path, m_file, now, &why)) {
        fail(u"发送时无法读取文件 %1（%2），请求没有发完"_s.arg(piece.path, why));
        return false;
    }
    if (now != piece.size) {
        fail(u"文件 %1 在发送时大小变了（%2 字节变为 %3 字节），请求没有发完"_s.arg(piece.path)
                 .arg(piece.size)
                 .arg(now));
        return false;
    }
    return true;
}

// A file read to its declared end must still be that long: one that grew
// would have sent other bytes than its Content-Length promised.
bool RequestBodyReader::finishFile()
{
    const RequestBody::Piece &piece = m_body.pieces().at(m_piece);
    // An empty file gets here unopened, since its offset 0 equals its size at once; opening it now
    // still proves that it exists and is empty.
    if (!m_file.isOpen() && !openPiece())
        return false;
    struct stat info
    {
    };
    if (::fstat(m_file.handle(), &info) != 0) {
        fail(u"发送时无法读取文件 %1（%2），请求没有发完"_s.arg(piece.path, systemErrorText(errno)));
        return false;
    }
    if (qint64(info.st_size) != piece.size) {
        fail(u"文件 %1 在发送时大小变了（%2 字节变为 %3 字节），请求没有发完"_s.arg(piece.path)
                 .arg(piece.size)
                 .arg(qint64(info.st_size)));
        return false;
    }
    m_file.close();
    // step() meets the finished file once more on its next turn; without this flag it would reopen
    // the closed file to check it again.
    m_checked = true;
    return true;
}

// Moves on by at most max bytes and points from at them: into the body for
// bytes, else at what was read into target (or scratch when target is null).
// 0 at the end, -1 on a failure.
qint64 RequestBodyReader::step(qint64 max, char *target, QByteArray *scratch, const char **from)
{
    const QList<RequestBody::Piece> &pieces = m_body.pieces();
    while (!failed() && max > 0 && m_piece < pieces.size()) {
        const RequestBody::Piece &piece = pieces.at(m_piece);
        if (m_offset == piece.size) {
            if (piece.isFile() && !m_checked && !finishFile())
                return -1;
            ++m_piece;
            m_offset = 0;
            m_checked = false;
            continue;
        }
        // With max 4, a 10-byte file is asked for 4, 4 and 2 bytes. Reading stops at the recorded
        // size, so growth is left for finishFile() to find.
        const qint64 n = std::min(max, piece.size - m_offset);
        if (!piece.isFile()) {
            *from = piece.bytes.constData() + m_offset;
            m_offset += n;
            m_delivered += n;
            return n;
        }
        if (!m_file.isOpen() && !openPiece())
            return -1;
        if (!target) {
            // scratch only grows, so a buffer passed in again is reused; its size is therefore not
            // the number of bytes read.
            if (scratch->size() < n)
                scratch->resize(qsizetype(n));
            target = scratch->data();
        }
        const qint64 got = m_file.read(target, n);
        if (got < 0) {
            fail(u"发送时无法读取文件 %1（%2），请求没有发完"_s.arg(piece.path, m_file.errorString()));
            return -1;
        }
        if (got == 0) { // shorter than it was: the size it has now says by how much
            struct stat info
            {
            };
            // Should fstat() fail as well, the count of bytes read so far is reported as the size.
            const qint64 now = ::fstat(m_file.handle(), &info) == 0 ? qint64(info.st_size) : m_offset;
            fail(u"文件 %1 在发送时大小变了（%2 字节变为 %3 字节），请求没有发完"_s.arg(piece.path)
                     .arg(piece.size)
                     .arg(now));
            return -1;
        }
        m_offset += got;
        // The file's last bytes go out only once it is known to end there.
        if (m_offset == piece.size && !finishFile())
            return -1;
        m_delivered += got;
        *from = target;
        return got;
    }
    return failed() ? -1 : 0;
}

QByteArrayView RequestBodyReader::next(qint64 max, QByteArray &scratch)
{
    const char *from = nullptr;
    const qint64 got = step(max, nullptr, &scratch, &from);
    return got > 0 ? QByteArrayView(from, qsizetype(got)) : QByteArrayView();
}

qint64 RequestBodyReader::readData(char *data, qint64 maxSize)
{
    qint64 total = 0;
    while (total < maxSize) {
        const char *from = nullptr;
        const qint64 got = step(maxSize - total, data + total, nullptr, &from);
        if (got <= 0)
            break;
        // File bytes were read straight into data; only a bytes piece, where from points into the
        // body, needs the copy.
        if (from != data + total)
            std::memcpy(data + total, from, size_t(got));
        total += got;
    }
    // A failure outweighs what this call has already copied: total is dropped and the caller sees
    // only -1.
    if (failed()) {
        if (m_onFailure)
            m_onFailure();
        return -1;
    }
    if (total == 0 && m_delivered >= m_body.size())
        return -1; // the end
    return total;
}

qint64 RequestBodyReader::writeData(const char *, qint64)
{
    return -1;
}

} // namespace kivo
