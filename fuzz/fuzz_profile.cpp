// SPDX-License-Identifier: MIT
// One write into a settings file the input describes. After the write every
// other line is byte for byte what it was, the written key reads back the value
// (trimmed and unquoted as the reader does), and a file the write creates is
// private to its owner.

#include "FuzzSupport.h"

#include "platform/settings/Profile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <optional>
#include <vector>

using kivofuzz::show;

namespace {

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

QByteArray encodeGbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// The names in the file as a user may have typed them: any letter case.
QString mixCase(const QString &name, FuzzedDataProvider &in)
{
    QString out = name;
    const uint32_t bits = in.ConsumeIntegral<uint32_t>();
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (bits & (1u << (i % 32)))
            out[i] = (bits >> 31) ? out[i].toLower() : out[i].toUpper();
    }
    return out;
}

QByteArray blanks(FuzzedDataProvider &in)
{
    static const char *const choices[] = { "", "", "", " ", "\t", "  ", " \t " };
    return choices[in.ConsumeIntegralInRange<size_t>(0, std::size(choices) - 1)];
}

QByteArray makeFile(FuzzedDataProvider &in, const QString &section, const QString &key)
{
    QByteArray file;
    const bool utf8 = in.ConsumeBool();
    if (utf8)
        file += kBom;
    auto encode = [&](const QString &text) { return utf8 ? text.toUtf8() : encodeGbk(text); };
    const int lines = in.ConsumeIntegralInRange(0, 14);
    for (int n = 0; n < lines && in.remaining_bytes() > 0; ++n) {
        QByteArray line;
        switch (in.ConsumeIntegralInRange(0, 8)) {
        case 0:
            line = kivofuzz::pickBytes(in, 24);
            break;
        case 1:
        case 2:
            line = blanks(in) + '[' + blanks(in) + encode(mixCase(section, in)) + blanks(in) + ']'
                + blanks(in);
            break;
        case 3:
        case 4:
            line = blanks(in) + encode(mixCase(key, in)) + blanks(in) + '=' + blanks(in)
                + encode(kivofuzz::pickText(in, 12)) + blanks(in);
            break;
        case 5:
            line = '[' + encode(kivofuzz::pickText(in, 8)) + ']';
            break;
        case 6:
            line = encode(kivofuzz::pickText(in, 8)) + '=' + encode(kivofuzz::pickText(in, 8));
            break;
        case 7:
            line = (in.ConsumeBool() ? ";" : "#") + encode(mixCase(key, in)) + '=';
            break;
        case 8:
            line = blanks(in);
            break;
        }
        static const char *const breaks[] = { "\r\n", "\n", "\r\n", "\n", "", "\r" };
        file += line + breaks[in.ConsumeIntegralInRange<size_t>(0, std::size(breaks) - 1)];
    }
    return file;
}

// Lines with their own line break ("\n" or "\r\n"); the last may have none.
std::vector<QByteArray> linesOf(QByteArray bytes)
{
    std::vector<QByteArray> lines;
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', begin);
        const qsizetype end = nl < 0 ? bytes.size() : nl + 1;
        lines.push_back(bytes.mid(begin, end - begin));
        begin = end;
    }
    return lines;
}

QByteArray fileBytes(const QString &path, bool *exists)
{
    QFile file(path);
    *exists = file.open(QIODevice::ReadOnly);
    return *exists ? file.readAll() : QByteArray();
}

QString describe(const QByteArray &before, const QByteArray &after, const QString &section,
    const QString &key, const QString &value)
{
    return QStringLiteral("section %1 key %2 value %3\nbefore %4\nafter  %5")
        .arg(show(section), show(key), show(value), show(before), show(after));
}

// Names a settings file can hold as they stand: visible characters, no blanks
// at either end, and for a key nothing that would read as something else.
bool storableName(const QString &name)
{
    if (name.isEmpty() || name.front().isSpace() || name.back().isSpace())
        return false;
    for (const QChar c : name) {
        if (!c.isPrint())
            return false;
    }
    return kivofuzz::roundTripsInGbk(name);
}

bool storableKey(const QString &key)
{
    return storableName(key) && !key.contains(u'=') && !key.startsWith(u'[') && !key.startsWith(u';')
        && !key.startsWith(u'#');
}

// What reading the value gives: blanks (spaces, tabs) at its ends removed, then
// a pair of matching quotation marks. Values with other white space at an end
// are left out; what counts as blank beyond spaces and tabs is the reader's.
std::optional<QString> expectedRead(const QString &value)
{
    if (!kivofuzz::roundTripsInGbk(value))
        return std::nullopt;
    QString text = value;
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
    if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()))
        return std::nullopt;
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    return text;
}

// after must be before with the key's line changed in place, one line added,
// or a section header and one line added at the end.
template <typename Describe>
void checkOtherLinesKept(QByteArray before, QByteArray after, const Describe &detail)
{
    if (before.startsWith(kBom)) {
        before.remove(0, kBom.size());
        // The mark stays, unless it stood in front of a file that was not UTF-8
        // and the write made it valid UTF-8: kept, it would change the reading.
        if (after.startsWith(kBom))
            after.remove(0, kBom.size());
        else
            FUZZ_CHECK(!QByteArrayView(before).isValidUtf8() && QByteArrayView(after).isValidUtf8(), detail);
    }
    const std::vector<QByteArray> old = linesOf(before);
    const std::vector<QByteArray> now = linesOf(after);
    const size_t last = old.empty() ? 0 : old.size() - 1;
    const bool lastOpen = !old.empty() && !old.back().endsWith('\n');
    // The last line may gain a line break when something is added behind it.
    auto kept = [&](size_t i, size_t at) {
        if (now[at] == old[i])
            return true;
        return i == last && lastOpen && at + 1 < now.size()
            && (now[at] == old[i] + '\n' || now[at] == old[i] + "\r\n");
    };
    auto breakOf = [](const QByteArray &line) {
        return line.endsWith("\r\n") ? QByteArray("\r\n")
            : line.endsWith('\n')    ? QByteArray("\n")
                                     : QByteArray();
    };

    if (now.size() == old.size()) {
        int changed = 0;
        for (size_t i = 0; i < old.size(); ++i) {
            if (kept(i, i))
                continue;
            ++changed;
            // In place: everything up to the "=" and the line break stay.
            const qsizetype eq = old[i].indexOf('=');
            FUZZ_CHECK(eq >= 0 && now[i].startsWith(old[i].first(eq + 1)), detail);
            FUZZ_CHECK(breakOf(now[i]) == breakOf(old[i]), detail);
        }
        FUZZ_CHECK(changed <= 1, detail);
        return;
    }
    if (now.size() == old.size() + 1) {
        size_t added = 0;
        while (added < old.size() && kept(added, added))
            ++added;
        for (size_t i = added; i < old.size(); ++i)
            FUZZ_CHECK(kept(i, i + 1), detail);
        FUZZ_CHECK(now[added].contains('='), detail);
        return;
    }
    FUZZ_CHECK(now.size() == old.size() + 2, detail);
    for (size_t i = 0; i < old.size(); ++i)
        FUZZ_CHECK(kept(i, i), detail);
    const QByteArray header = now[old.size()].trimmed();
    FUZZ_CHECK(header.startsWith('[') && header.endsWith(']'), detail);
    FUZZ_CHECK(now[old.size() + 1].contains('='), detail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kivo-fuzz-profile-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        std::abort();
    }
    const QString path = dir.filePath(QStringLiteral("setting.ini"));

    FuzzedDataProvider in(data, size);
    const QString section = kivofuzz::pickText(in, 8);
    const QString key = kivofuzz::pickText(in, 8);
    const QString value = kivofuzz::pickText(in, 24);
    const bool present = in.ConsumeBool();
    const QByteArray before = makeFile(in, section, key);

    QFile::remove(path);
    if (present) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(before) != before.size())
            std::abort();
    }

    QString error;
    const bool written = kivo::Profile::write(path, section, key, value, &error);
    bool exists = false;
    const QByteArray after = fileBytes(path, &exists);
    auto detail = [&] {
        return describe(present ? before : QByteArray("<no file>"), after, section, key, value)
            + QStringLiteral("\nwrite: %1 %2")
                  .arg(written ? QStringLiteral("true") : QStringLiteral("false"), error);
    };

    const bool lineSafe = !value.contains(u'\r') && !value.contains(u'\n') && !value.contains(QChar(0));
    if (storableName(section) && storableKey(key) && lineSafe)
        FUZZ_CHECK(written, detail);
    if (!written) {
        // A refused write leaves the file as it was, or absent.
        FUZZ_CHECK(exists == present && (!present || after == before), detail);
        return 0;
    }
    FUZZ_CHECK(lineSafe, detail);
    FUZZ_CHECK(exists, detail);
    checkOtherLinesKept(present ? before : QByteArray(), after, detail);

    if (!present) {
        struct stat st
        {
        };
        FUZZ_CHECK(
            ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 0777) == 0600, detail);
    }

    const kivo::Profile::ReadResult back = kivo::Profile::read(path, section, key);
    if (kivofuzz::roundTripsInGbk(section) && kivofuzz::roundTripsInGbk(key)) {
        FUZZ_CHECK(back.found, detail);
        if (const std::optional<QString> expected = expectedRead(value))
            FUZZ_CHECK(back.value == *expected,
                [&] { return detail() + QStringLiteral("\nread back %1").arg(show(back.value)); });
    }

    // Two keys in one write give the file exactly what the two writes give.
    const QString key2 = in.ConsumeBool() ? key : kivofuzz::pickText(in, 8);
    const QString value2 = kivofuzz::pickText(in, 12);
    const QString both = dir.filePath(QStringLiteral("both.ini"));
    QFile::remove(both);
    if (present) {
        QFile file(both);
        if (!file.open(QIODevice::WriteOnly) || file.write(before) != before.size())
            std::abort();
    }
    const QStringList unwritten
        = kivo::Profile::writeAll(both, section, { { key, value }, { key2, value2 } });
    const bool secondWritten = kivo::Profile::write(path, section, key2, value2);
    bool bothExists = false;
    const QByteArray inOne = fileBytes(both, &bothExists);
    const QByteArray inTwo = fileBytes(path, &exists);
    auto detail2 = [&] {
        return detail()
            + QStringLiteral("\nthen key %1 value %2\nin two writes %3\nin one write  %4")
                  .arg(show(key2), show(value2), show(inTwo), show(inOne));
    };
    FUZZ_CHECK(bothExists && inOne == inTwo, detail2);
    FUZZ_CHECK(unwritten == (secondWritten ? QStringList() : QStringList { key2 }), detail2);
    return 0;
}
