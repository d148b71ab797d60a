// SPDX-License-Identifier: MIT
#include "modules/Module_func.h"

#include "platform/system/UiServices.h"

#include <QFileInfo>
#include <QStringList>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Documentation pages are megabytes long and their parameter tables tens of
// kilobytes; a lazy "(.|\n)*?" over such a table needs far more JIT stack
// than PCRE2's default 32 KB: some 30 bytes for every character it passes.
// A match that runs out is tried again on a stack sized for the rest of the
// text, so a table of any size short of the ceiling is still cut out.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 64 * 1024 * 1024;
constexpr size_t kJitStackPerUnit = 64;
constexpr size_t kJitStackCeiling = size_t(2) * 1024 * 1024 * 1024;
constexpr uint32_t kMatchLimit = 200'000'000;
constexpr uint32_t kDepthLimit = 50'000'000;
constexpr uint32_t kHeapLimitKiB = 1024 * 1024;

QString pcreMessage(int code)
{
    PCRE2_UCHAR16 buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
    if (length < 0)
        return u"正则表达式错误 %1"_s.arg(code);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
}

[[noreturn]] void fail(const QString &description)
{
    throw std::runtime_error(description.toStdString());
}

struct Span
{
    qsizetype start = -1; // -1: the group took no part in the match
    qsizetype end = -1;
};

// One compiled pattern with the options every helper of this module shares:
// case ignored, no multi-line, "." stops only at LF, "$" only at the very end.
template <typename T, void (*Free)(T *)> struct Freer
{
    void operator()(T *p) const { Free(p); }
};
template <typename T, void (*Free)(T *)> using Owned = std::unique_ptr<T, Freer<T, Free>>;

class Engine
{
public:
    explicit Engine(const QString &pattern)
    {
        Owned<pcre2_compile_context, pcre2_compile_context_free> compileContext(
            pcre2_compile_context_create(nullptr));
        if (!compileContext)
            fail(pcreMessage(PCRE2_ERROR_NOMEMORY));
        pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_LF);
        // ECMAScript habits: "\uhhhh", an empty "[]", and "\1" of an unset group matching "".
        constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_CASELESS
            | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF;
        int error = 0;
        PCRE2_SIZE offset = 0;
        m_code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR16>(pattern.utf16()),
            PCRE2_SIZE(pattern.size()), kOptions, &error, &offset, compileContext.get()));
        if (!m_code)
            fail(u"%1（在表达式的第 %2 个位置）"_s.arg(pcreMessage(error), QString::number(offset)));
        pcre2_pattern_info(m_code.get(), PCRE2_INFO_CAPTURECOUNT, &m_groups);
        m_matchData.reset(pcre2_match_data_create_from_pattern(m_code.get(), nullptr));
        m_matchContext.reset(pcre2_match_context_create(nullptr));
        if (!m_matchData || !m_matchContext)
            fail(pcreMessage(PCRE2_ERROR_NOMEMORY));
        pcre2_set_match_limit(m_matchContext.get(), kMatchLimit);
        pcre2_set_depth_limit(m_matchContext.get(), kDepthLimit);
        pcre2_set_heap_limit(m_matchContext.get(), kHeapLimitKiB);
        // Without JIT (unsupported platform) pcre2_match interprets instead.
        if (pcre2_jit_compile(m_code.get(), PCRE2_JIT_COMPLETE) == 0)
            assignJitStack(kJitStackMax);
    }

    uint32_t groupCount() const { return m_groups; }

    // The next match at or after from; false when there is none. Engine
    // failures (limits, memory) throw, so a caller never mistakes them for "no match".
    bool find(const QString &text, qsizetype from)
    {
        int rc = 0;
        do {
            rc = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR16>(text.utf16()),
                PCRE2_SIZE(text.size()), PCRE2_SIZE(from), 0, m_matchData.get(), m_matchContext.get());
        } while (rc == PCRE2_ERROR_JIT_STACKLIMIT && growJitStack(text.size() - from));
        if (rc == PCRE2_ERROR_NOMATCH)
            return false;
        if (rc < 0)
            fail(pcreMessage(rc));
        return true;
    }

    // Group 0 is the whole match, as PCRE2 counts.
    Span group(uint32_t number) const
    {
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(m_matchData.get());
        if (number >= pcre2_get_ovector_count(m_matchData.get()) || ovector[2 * number] == PCRE2_UNSET)
            return {};
        return { qsizetype(ovector[2 * number]), qsizetype(ovector[2 * number + 1]) };
    }

    // Where the search goes on after the current match: an empty match moves
    // one character on (a surrogate pair counts as one), as ECMAScript does.
    qsizetype resumeAfter(const QString &text) const
    {
        const Span whole = group(0);
        if (whole.end > whole.start)
            return whole.end;
        qsizetype next = whole.end + 1;
        if (next < text.size() && text.at(next - 1).isHighSurrogate() && text.at(next).isLowSurrogate())
            ++next;
        return next;
    }

private:
    bool assignJitStack(size_t maxSize)
    {
        Owned<pcre2_jit_stack, pcre2_jit_stack_free> stack(
            pcre2_jit_stack_create(kJitStackStart, maxSize, nullptr));
        if (!stack)
            return false;
        pcre2_jit_stack_assign(m_matchContext.get(), nullptr, stack.get());
        m_jitStack = std::move(stack);
        m_jitStackMax = maxSize;
        return true;
    }

    // False when the stack cannot grow: the limit then stands as the failure.
    bool growJitStack(qsizetype unitsLeft)
    {
        const size_t wanted
            = std::min(kJitStackCeiling, std::max(m_jitStackMax * 4, size_t(unitsLeft) * kJitStackPerUnit));
        return wanted > m_jitStackMax && assignJitStack(wanted);
    }

    Owned<pcre2_code, pcre2_code_free> m_code;
    Owned<pcre2_match_data, pcre2_match_data_free> m_matchData;
    Owned<pcre2_match_context, pcre2_match_context_free> m_matchContext;
    Owned<pcre2_jit_stack, pcre2_jit_stack_free> m_jitStack;
    size_t m_jitStackMax = 0;
    uint32_t m_groups = 0;
};

QString groupText(const QString &text, Span span)
{
    return span.start < 0 ? QString() : text.mid(span.start, span.end - span.start);
}

// ECMAScript replacement text: $$, $& (also $0), $`, $', $n and $nn.
void appendReplacement(QString &out, const QString &replacement, const QString &text, const Engine &engine)
{
    const qsizetype n = replacement.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = replacement.at(i);
        if (c != u'$' || i + 1 >= n) {
            out.append(c);
            continue;
        }
        const QChar next = replacement.at(i + 1);
        if (next == u'$') {
            out.append(u'$');
            ++i;
        } else if (next == u'&') {
            out.append(groupText(text, engine.group(0)));
            ++i;
        } else if (next == u'`') {
            out.append(QStringView(text).left(engine.group(0).start));
            ++i;
        } else if (next == u'\'') {
            out.append(QStringView(text).mid(engine.group(0).end));
            ++i;
        } else if (next.isDigit() && next.unicode() < 128) {
            const int one = next.unicode() - u'0';
            const bool hasSecond = i + 2 < n && replacement.at(i + 2).unicode() >= u'0'
                && replacement.at(i + 2).unicode() <= u'9';
            const int two = hasSecond ? one * 10 + (replacement.at(i + 2).unicode() - u'0') : -1;
            if (two >= 1 && uint32_t(two) <= engine.groupCount()) {
                out.append(groupText(text, engine.group(uint32_t(two))));
                i += 2;
            } else if (uint32_t(one) <= engine.groupCount()) {
                out.append(groupText(text, engine.group(uint32_t(one))));
                ++i;
            } else {
                out.append(c); // no such group: the text stays as written
            }
        } else {
            out.append(c);
        }
    }
}

std::optional<bool> readFlag(const QString &flag)
{
    const QString word = flag.trimmed();
    if (word.compare(u"true"_s, Qt::CaseInsensitive) == 0)
        return true;
    if (word.compare(u"false"_s, Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

// PCRE2 group number of a zero-based index of the list.
uint32_t groupNumber(const QString &entry, const Engine &engine)
{
    bool ok = false;
    const int index = entry.trimmed().toInt(&ok, 10);
    if (!ok)
        fail(u"组序号“%1”不是数字"_s.arg(entry));
    if (index < 0 || uint32_t(index) >= engine.groupCount())
        fail(u"%1：组序号为 %2，表达式只有 %3 个组"_s.arg(pcreMessage(PCRE2_ERROR_NOSUBSTRING),
            QString::number(index), QString::number(engine.groupCount())));
    return uint32_t(index) + 1;
}

QString packMatch(
    const QString &text, const Engine &engine, const QStringList &indices, const QStringList &flags)
{
    QString current;
    for (qsizetype i = 0; i < indices.size(); ++i) {
        QString value = groupText(text, engine.group(groupNumber(indices.at(i), engine)));
        if (flags.size() >= 2 && i >= flags.size())
            fail(u"去空格标志列表有 %1 项，组却有 %2 个"_s.arg(
                QString::number(flags.size()), QString::number(indices.size())));
        const QString &flagText = flags.size() >= 2 ? flags.at(i) : flags.value(0);
        const std::optional<bool> strip = readFlag(flagText);
        if (!strip)
            fail(u"去空格标志“%1”既不是 True 也不是 False"_s.arg(flagText));
        if (*strip)
            value = RegexReplace(value, u"\\s"_s, QString());
        if (!current.isEmpty())
            current += u"$$"_s;
        current += value;
    }
    return current;
}

} // namespace

QString RegexExtract(const QString &text, const QString &pattern, const QString &groupList,
    const QString &stripFlags, bool allMatches)
{
    if (pattern.isEmpty())
        return QString();
    QString result;
    try {
        Engine engine(pattern);
        const QStringList indices = groupList.isEmpty() ? QStringList() : groupList.split(u'|');
        const QStringList flags = stripFlags.split(u'|');
        qsizetype from = 0;
        while (from <= text.size() && engine.find(text, from)) {
            const QString current = packMatch(text, engine, indices, flags);
            if (!result.isEmpty())
                result += u'|';
            result += current;
            if (!allMatches)
                break;
            from = engine.resumeAfter(text);
        }
    } catch (const std::exception &failure) {
        ui().showMessage(QString::fromStdString(failure.what()));
    }
    return result;
}

QString RegexReplace(const QString &text, const QString &pattern, const QString &replacement)
{
    Engine engine(pattern);
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (from <= text.size() && engine.find(text, from)) {
        const Span whole = engine.group(0);
        out.append(QStringView(text).mid(copied, whole.start - copied));
        appendReplacement(out, replacement, text, engine);
        copied = whole.end;
        from = engine.resumeAfter(text);
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

bool FileExistsOnDisk(const QString &path)
{
    try {
        if (path.isEmpty())
            return false;
        const QFileInfo info(path);
        return info.exists() && !info.isDir();
    } catch (...) {
        return false;
    }
}

} // namespace kivo
