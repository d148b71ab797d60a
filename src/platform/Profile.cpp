// SPDX-License-Identifier: MIT
#include "platform/Profile.h"

#include "platform/SystemErrorText.h"
#include "platform/TrustedFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kivo::Profile {

namespace {

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF", 3);

// The file holds the secret and every token: its owner's alone, whatever it was.
constexpr mode_t kFileMode = 0600;

// The file is GBK throughout. A UTF-8 byte-order mark is only stepped over:
// guessing UTF-8 from the bytes would let one write change how every other
// line of the file reads.
QByteArray encode(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

class Decoder
{
public:
    Decoder()
        : m_decoder("GBK", QStringDecoder::Flag::Stateless)
    {
    }
    QString operator()(QByteArrayView bytes) { return m_decoder.decode(bytes); }

private:
    QStringDecoder m_decoder;
};

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (static_cast<uchar>(c) >= 0x80)
            return false;
    }
    return true;
}

// Case-insensitive match of a section or key name against the raw bytes of the
// file. ASCII names are compared as bytes; anything else is decoded first,
// since folding bytes would also fold the trail bytes of double-byte characters.
class NameMatcher
{
public:
    explicit NameMatcher(const QString &name)
        : m_name(name)
        , m_bytes(encode(name))
        , m_ascii(isAscii(m_bytes))
    {
    }

    bool operator()(QByteArrayView raw)
    {
        if (m_ascii && isAscii(raw))
            return raw.size() == m_bytes.size()
                && qstrnicmp(raw.data(), raw.size(), m_bytes.data(), m_bytes.size()) == 0;
        return QString::compare(m_decode(raw), m_name, Qt::CaseInsensitive) == 0;
    }

private:
    QString m_name;
    QByteArray m_bytes;
    bool m_ascii;
    Decoder m_decode;
};

// Read-only copy of a whole file. Read, not mapped: another program (an editor,
// a script) may truncate the file in place while we scan it, and a mapping
// would then end the process with SIGBUS.
class FileBytes
{
public:
    enum class Status { Ok, Missing, Failed };

    Status open(const QString &path, QString *error)
    {
        switch (m_trusted.open(path, error)) {
        case TrustedFile::Status::Missing:
            return Status::Missing;
        case TrustedFile::Status::Refused:
            return Status::Failed;
        case TrustedFile::Status::Ok:
            break;
        }
        return open(m_trusted.fd(), path, error);
    }

    // The file behind a descriptor the caller keeps open (and locked).
    Status open(int fd, const QString &path, QString *error)
    {
        if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            *error = u"无法读取 %1：%2"_s.arg(path, m_file.errorString());
            return Status::Failed;
        }
        return load(path, error);
    }

    QByteArrayView bytes() const { return m_view; }

private:
    Status load(const QString &path, QString *error)
    {
        const qint64 size = m_file.size();
        if (size == 0)
            return Status::Ok;
        m_copy = m_file.readAll();
        if (m_file.error() != QFileDevice::NoError) {
            *error = u"无法读取 %1：%2"_s.arg(path, m_file.errorString());
            return Status::Failed;
        }
        m_view = m_copy;
        return Status::Ok;
    }

    TrustedFile m_trusted;
    QFile m_file;
    QByteArray m_copy;
    QByteArrayView m_view;
};

struct Line
{
    qsizetype begin = 0;
    qsizetype contentEnd = 0; // before "\r\n" or "\n"
    qsizetype end = 0; // after the line break
    bool hasBreak = false;
};

bool lineAt(QByteArrayView data, qsizetype pos, Line &line)
{
    if (pos >= data.size())
        return false;
    line.begin = pos;
    const void *nl = std::memchr(data.data() + pos, '\n', static_cast<size_t>(data.size() - pos));
    if (!nl) {
        line.contentEnd = line.end = data.size();
        line.hasBreak = false;
        return true;
    }
    const qsizetype at = static_cast<const char *>(nl) - data.data();
    line.end = at + 1;
    line.hasBreak = true;
    line.contentEnd = (at > pos && data[at - 1] == '\r') ? at - 1 : at;
    return true;
}

// "[name]" with blanks allowed around; the last "]" closes the name.
std::optional<QByteArrayView> sectionName(QByteArrayView content)
{
    const QByteArrayView t = content.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.lastIndexOf(']');
    if (close <= 0)
        return std::nullopt;
    return t.sliced(1, close - 1).trimmed();
}

bool isComment(QByteArrayView trimmedContent)
{
    return trimmedContent.startsWith(';') || trimmedContent.startsWith('#');
}

// Where the entry is, or where it would go, in one pass that stops at the end
// of the first section of that name.
struct Layout
{
    qsizetype bodyBegin = 0; // after a byte-order mark
    QByteArray eol = "\r\n"; // the file's first line break
    bool sectionFound = false;
    qsizetype appendAt = 0; // after the section's last entry (or its header)
    bool appendAfterBreak = true; // that line ends with a line break
    bool keyFound = false;
    qsizetype valueBegin = 0; // after the "="
    qsizetype valueEnd = 0; // before the line break
};

Layout locate(QByteArrayView data, const QString &section, const QString &key)
{
    Layout layout;
    if (data.startsWith(kUtf8Bom))
        layout.bodyBegin = kUtf8Bom.size();
    NameMatcher sectionMatches(section);
    NameMatcher keyMatches(key);

    Line line;
    bool inSection = false;
    for (qsizetype pos = layout.bodyBegin; lineAt(data, pos, line); pos = line.end) {
        if (pos == layout.bodyBegin && line.hasBreak)
            layout.eol = line.contentEnd + 1 < line.end ? QByteArray("\r\n") : QByteArray("\n");
        const QByteArrayView content = data.sliced(line.begin, line.contentEnd - line.begin);
        const std::optional<QByteArrayView> header = sectionName(content);
        if (!inSection) {
            if (header && sectionMatches(*header)) {
                inSection = layout.sectionFound = true;
                layout.appendAt = line.end;
                layout.appendAfterBreak = line.hasBreak;
            }
            continue;
        }
        if (header)
            break;
        const QByteArrayView t = content.trimmed();
        if (t.isEmpty() || isComment(t))
            continue;
        layout.appendAt = line.end;
        layout.appendAfterBreak = line.hasBreak;
        const qsizetype eq = t.indexOf('=');
        if (eq >= 0 && keyMatches(t.first(eq).trimmed())) {
            layout.keyFound = true;
            layout.valueBegin = (t.data() - data.data()) + eq + 1;
            layout.valueEnd = line.contentEnd;
            break;
        }
    }
    return layout;
}

QByteArrayView unquoted(QByteArrayView value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

bool hasBreakOrNul(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(u'\0'));
}

QString nameProblem(const QString &section, const QString &key)
{
    for (const QString *name : { &section, &key }) {
        if (name->isEmpty() || name->trimmed() != *name || hasBreakOrNul(*name))
            return u"名称“%1”无法保存在设置文件中。"_s.arg(*name);
    }
    if (key.contains(u'=') || key.startsWith(u'[') || key.startsWith(u';') || key.startsWith(u'#'))
        return u"键“%1”无法保存在设置文件中。"_s.arg(key);
    return {};
}

QString systemError()
{
    return systemErrorText(errno);
}

// An exclusive lock on the settings file itself, held from the read to the
// rename that replaces it. A lock granted on a name's earlier file guards
// nothing, since the name already leads to a newer one: then try again.
class FileLock
{
public:
    // Another writer holds the lock only while it writes; one that keeps it
    // longer than wait must not hold the close of the window for good. A
    // name replaced again and again between the open and the lock ends the
    // try after kMaxReopens.
    bool acquire(const QString &path, std::chrono::milliseconds wait, QString *error)
    {
        for (int tries = 0; tries < kMaxReopens; ++tries) {
            if (m_file.openOrCreate(path, error) != TrustedFile::Status::Ok)
                return false;
            if (!lockWithin(m_file.fd(), wait)) {
                *error = errno == EWOULDBLOCK ? u"无法锁定 %1：另一个程序已将它锁定了 %2 毫秒"_s.arg(
                             path, QString::number(wait.count()))
                                              : u"无法锁定 %1：%2"_s.arg(path, systemError());
                m_file.removeCreated();
                return false;
            }
            if (m_file.stillNamed())
                return true;
        }
        *error = u"无法写入 %1：它一直在被别的程序替换"_s.arg(path);
        return false;
    }

    const TrustedFile &file() const { return m_file; }
    int fd() const { return m_file.fd(); }
    bool created() const { return m_file.created(); }
    mode_t currentMode() const { return mode_t(m_file.info().st_mode & 07777); }

    // The empty file made only to hold the lock goes again when nothing was written.
    void dropCreated() { m_file.removeCreated(); }

private:
    static constexpr int kMaxReopens = 1000;

    static bool lockWithin(int fd, std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
                return false;
            ::usleep(2000);
        }
    }

    TrustedFile m_file;
};

// One entry placed into the file's bytes as a single write places it.
void place(QByteArray &data, const QString &section, const QString &key, const QByteArray &value)
{
    const Layout layout = locate(data, section, key);
    if (layout.keyFound) {
        data.replace(layout.valueBegin, layout.valueEnd - layout.valueBegin, value);
        return;
    }
    const QByteArray line = encode(key) + '=' + value;
    if (layout.sectionFound) {
        // A last line without a break keeps the file without a final break.
        data.insert(layout.appendAt, layout.appendAfterBreak ? line + layout.eol : layout.eol + line);
        return;
    }
    const QByteArray header = '[' + encode(section) + ']';
    if (data.size() > layout.bodyBegin && !data.endsWith('\n'))
        data += layout.eol + header + layout.eol + line;
    else
        data += header + layout.eol + line + layout.eol;
}

} // namespace

bool canHold(const QString &value)
{
    return !hasBreakOrNul(value);
}

ReadResult read(const QString &path, const QString &section, const QString &key)
{
    FileBytes file;
    QString ignored;
    switch (file.open(path, &ignored)) {
    case FileBytes::Status::Missing:
        return {};
    case FileBytes::Status::Failed:
        return { false, {}, false, true };
    case FileBytes::Status::Ok:
        break;
    }
    const QByteArrayView data = file.bytes();
    const Layout layout = locate(data, section, key);
    if (!layout.keyFound)
        return {};
    const QByteArrayView raw
        = unquoted(data.sliced(layout.valueBegin, layout.valueEnd - layout.valueBegin).trimmed());
    Decoder decode;
    const QString value = decode(raw);
    // Bytes that are not GBK come back as replacement characters, which a
    // write would not turn into those bytes again.
    const bool exact = !raw.contains('\0') && QByteArrayView(encode(value)) == raw;
    return { true, value, exact, false };
}

bool write(
    const QString &path, const QString &section, const QString &key, const QString &value, QString *error)
{
    return writeAll(path, section, { { key, value } }, error).isEmpty();
}

QStringList writeAll(const QString &path, const QString &section, const QList<Entry> &entries, QString *error,
    std::chrono::milliseconds lockWait)
{
    QString reason;
    if (!error)
        error = &reason;
    error->clear();
    auto refuse = [&](const QString &why) {
        if (error->isEmpty())
            *error = why;
    };

    QStringList unwritten;
    QList<std::pair<QString, QByteArray>> accepted;
    for (const Entry &entry : entries) {
        QString problem = nameProblem(section, entry.key);
        if (problem.isEmpty() && hasBreakOrNul(entry.value))
            problem = u"%1 的值含有换行符或 NUL 字符，没有写入。"_s.arg(entry.key);
        if (!problem.isEmpty()) {
            unwritten.append(entry.key);
            refuse(problem);
            continue;
        }
        accepted.append({ entry.key, encode(entry.value) });
    }
    if (accepted.isEmpty())
        return unwritten;

    auto failAll = [&](const QString &why) {
        for (const auto &[key, value] : accepted)
            unwritten.append(key);
        refuse(why);
        return unwritten;
    };
    FileLock lock;
    QString failure;
    if (!lock.acquire(path, lockWait, &failure))
        return failAll(failure);
    FileBytes bytes;
    if (bytes.open(lock.fd(), path, &failure) != FileBytes::Status::Ok) {
        lock.dropCreated();
        return failAll(failure);
    }

    const QByteArrayView before = bytes.bytes();
    QByteArray after = before.toByteArray();
    for (const auto &[key, value] : accepted)
        place(after, section, key, value);
    // Already on disk: no rewrite of a possibly large file, but the mode is still put right.
    if (!lock.created() && QByteArrayView(after) == before) {
        if (lock.currentMode() != kFileMode && ::fchmod(lock.fd(), kFileMode) != 0)
            return failAll(u"无法收紧 %1 的访问权限：%2"_s.arg(path, systemError()));
        return unwritten;
    }
    if (!lock.file().replace(after, &failure)) {
        lock.dropCreated();
        return failAll(failure);
    }
    return unwritten;
}

} // namespace kivo::Profile
