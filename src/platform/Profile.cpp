#include "platform/Profile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace kivo::Profile {

namespace {

constexpr QByteArrayView Utf8Bom("\xEF\xBB\xBF", 3);

// The file is GBK throughout. A UTF-8 byte-order mark is only stepped over:
// guessing UTF-8 from the bytes would let one write change how every other
// line of the file reads.
QByteArray encode(const QString& text)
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
    explicit NameMatcher(const QString& name)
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

// Read-only view of a whole file. Mapped where possible, so a large file costs
// only the pages actually scanned.
class FileBytes
{
public:
    enum class Status { Ok, Missing, Failed };

    Status open(const QString& path, QString* error)
    {
        if (path.isEmpty()) {
            *error = u"No settings file has been set."_s;
            return Status::Failed;
        }
        const QFileInfo info(path);
        if (!info.exists())
            return Status::Missing;
        if (info.isDir()) {
            *error = u"%1 is a folder, not a settings file."_s.arg(path);
            return Status::Failed;
        }
        if (!info.isFile()) {
            *error = u"%1 is not a regular file."_s.arg(path);
            return Status::Failed;
        }
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly)) {
            *error = u"Cannot read %1: %2"_s.arg(path, m_file.errorString());
            return Status::Failed;
        }
        const qint64 size = m_file.size();
        if (size == 0)
            return Status::Ok;
        if (uchar* mapped = m_file.map(0, size)) {
            m_view = QByteArrayView(reinterpret_cast<const char*>(mapped), size);
            return Status::Ok;
        }
        m_copy = m_file.readAll();
        if (m_file.error() != QFileDevice::NoError) {
            *error = u"Cannot read %1: %2"_s.arg(path, m_file.errorString());
            return Status::Failed;
        }
        m_view = m_copy;
        return Status::Ok;
    }

    QByteArrayView bytes() const { return m_view; }

private:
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

bool lineAt(QByteArrayView data, qsizetype pos, Line& line)
{
    if (pos >= data.size())
        return false;
    line.begin = pos;
    const void* nl = std::memchr(data.data() + pos, '\n', static_cast<size_t>(data.size() - pos));
    if (!nl) {
        line.contentEnd = line.end = data.size();
        line.hasBreak = false;
        return true;
    }
    const qsizetype at = static_cast<const char*>(nl) - data.data();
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

Layout locate(QByteArrayView data, const QString& section, const QString& key)
{
    Layout layout;
    if (data.startsWith(Utf8Bom))
        layout.bodyBegin = Utf8Bom.size();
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

bool hasBreakOrNul(const QString& text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(u'\0'));
}

QString nameProblem(const QString& section, const QString& key)
{
    for (const QString* name : { &section, &key }) {
        if (name->isEmpty() || name->trimmed() != *name || hasBreakOrNul(*name))
            return u"The name \"%1\" cannot be stored in a settings file."_s.arg(*name);
    }
    if (key.contains(u'=') || key.startsWith(u'[') || key.startsWith(u';') || key.startsWith(u'#'))
        return u"The key \"%1\" cannot be stored in a settings file."_s.arg(key);
    return {};
}

#ifdef Q_OS_UNIX
// The rename is only durable once the folder entry is on disk too.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

// Writes the parts to a fresh copy and moves it over the file, so a crash or a
// full disk never leaves half a file behind.
bool replaceFile(
    const QString& path, bool created, std::initializer_list<QByteArrayView> parts, QString* error)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = u"Cannot write %1: %2"_s.arg(path, out.errorString());
        return false;
    }
    // The file holds the secret and the tokens.
    if (created && !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = u"Cannot restrict the permissions of %1: %2"_s.arg(path, out.errorString());
        out.cancelWriting();
        return false;
    }
    for (const QByteArrayView part : parts) {
        if (out.write(part.data(), part.size()) != part.size()) {
            *error = u"Cannot write %1: %2"_s.arg(path, out.errorString());
            out.cancelWriting();
            return false;
        }
    }
    if (!out.flush()) {
        *error = u"Cannot write %1: %2"_s.arg(path, out.errorString());
        out.cancelWriting();
        return false;
    }
#ifdef Q_OS_UNIX
    if (::fsync(out.handle()) != 0) {
        *error = u"Cannot write %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        out.cancelWriting();
        return false;
    }
#endif
    if (!out.commit()) {
        *error = u"Cannot write %1: %2"_s.arg(path, out.errorString());
        return false;
    }
#ifdef Q_OS_UNIX
    syncFolder(QFileInfo(path).absolutePath());
#endif
    return true;
}

} // namespace

ReadResult read(const QString& path, const QString& section, const QString& key)
{
    FileBytes file;
    QString ignored;
    if (file.open(path, &ignored) != FileBytes::Status::Ok)
        return {};
    const QByteArrayView data = file.bytes();
    const Layout layout = locate(data, section, key);
    if (!layout.keyFound)
        return {};
    const QByteArrayView raw = data.sliced(layout.valueBegin, layout.valueEnd - layout.valueBegin);
    Decoder decode;
    return { true, decode(unquoted(raw.trimmed())) };
}

bool write(
    const QString& path, const QString& section, const QString& key, const QString& value, QString* error)
{
    QString reason;
    if (!error)
        error = &reason;
    if (hasBreakOrNul(value)) {
        *error = u"The value for %1 holds a line break or NUL and was not written."_s.arg(key);
        return false;
    }
    if (const QString problem = nameProblem(section, key); !problem.isEmpty()) {
        *error = problem;
        return false;
    }

    FileBytes file;
    const FileBytes::Status status = file.open(path, error);
    if (status == FileBytes::Status::Failed)
        return false;
    const QByteArrayView data = file.bytes();
    const Layout layout = locate(data, section, key);
    const QByteArray entry = encode(value);
    const bool created = status == FileBytes::Status::Missing;

    if (layout.keyFound) {
        const QByteArrayView old = data.sliced(layout.valueBegin, layout.valueEnd - layout.valueBegin);
        // Already on disk: spare the copy of a possibly large file.
        if (old == QByteArrayView(entry))
            return true;
        return replaceFile(
            path, created, { data.first(layout.valueBegin), entry, data.sliced(layout.valueEnd) }, error);
    }

    const QByteArray line = encode(key) + '=' + entry;
    QByteArray insert;
    qsizetype at = data.size();
    if (layout.sectionFound) {
        at = layout.appendAt;
        // A last line without a break keeps the file without a final break.
        insert = layout.appendAfterBreak ? line + layout.eol : layout.eol + line;
    } else {
        const QByteArray header = '[' + encode(section) + ']';
        if (data.size() > layout.bodyBegin && !data.endsWith('\n'))
            insert = layout.eol + header + layout.eol + line;
        else
            insert = header + layout.eol + line + layout.eol;
    }
    return replaceFile(path, created, { data.first(at), insert, data.sliced(at) }, error);
}

} // namespace kivo::Profile
