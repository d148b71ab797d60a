#include "platform/gui/RawTextBox.h"

#include <QMimeData>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace kivo {

namespace {

// What QTextCursor::insertText turns into a block separator (a CR LF counts once).
bool isBlockBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0)
        || c == QChar(0xfdd1);
}

} // namespace

RawTextBox::RawTextBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
    connect(document(), &QTextDocument::contentsChange, this, &RawTextBox::onContentsChange);
}

void RawTextBox::setRawText(const QString &text)
{
    std::vector<qsizetype> at, shift, cuts;
    qsizetype offset = 0; // raw minus document position so far
    const qsizetype n = text.size();
    const QChar *chars = text.constData();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !isBlockBreak(chars[i]))
            continue;
        const qsizetype lineEnd = i;
        if (lineEnd - lineStart > kMaxLineLength) {
            for (qsizetype from = lineStart; lineEnd - from > kPieceLength;) {
                qsizetype cut = from + kPieceLength;
                if (chars[cut - 1].isHighSurrogate() && chars[cut].isLowSurrogate())
                    --cut; // a character stays whole
                cuts.push_back(cut);
                at.push_back(cut - offset);
                shift.push_back(--offset);
                from = cut;
            }
        }
        if (i + 1 < n && chars[i] == u'\r' && chars[i + 1] == u'\n') {
            at.push_back(i - offset);
            shift.push_back(++offset);
            ++i;
        }
        lineStart = i + 1;
    }

    QString shown;
    if (!cuts.empty()) {
        shown.reserve(n + qsizetype(cuts.size()));
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            shown.append(QStringView(text).sliced(from, cut - from));
            shown.append(u'\n');
            from = cut;
        }
        shown.append(QStringView(text).sliced(from));
    }

    // Set first: a slot reacting to the new text may ask for it.
    m_raw = text;
    m_shiftAt = std::move(at);
    m_shift = std::move(shift);
    m_tracking = true;
    m_setting = true;
    const auto done = qScopeGuard([this] { m_setting = false; });
    setPlainText(cuts.empty() ? text : shown);
}

QString RawTextBox::rawText() const
{
    return m_tracking ? m_raw : toPlainText();
}

QMimeData *RawTextBox::createMimeDataFromSelection() const
{
    if (!m_tracking)
        return QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    const qsizetype from = rawPosition(cursor.selectionStart());
    const qsizetype to = rawPosition(cursor.selectionEnd());
    auto *data = new QMimeData;
    data->setText(m_raw.mid(from, to - from));
    return data;
}

void RawTextBox::onContentsChange(int position, int removed, int added)
{
    // A change of formats alone reports the same length removed and added.
    if (m_tracking && !m_setting && (removed != added || !documentMatches(position, added)))
        forgetRawText();
}

void RawTextBox::forgetRawText()
{
    m_tracking = false;
    m_raw = QString();
    m_shiftAt = {};
    m_shift = {};
}

qsizetype RawTextBox::rawPosition(qsizetype documentPosition) const
{
    const auto next = std::lower_bound(m_shiftAt.begin(), m_shiftAt.end(), documentPosition);
    const qsizetype index = next - m_shiftAt.begin();
    return std::min(m_raw.size(), documentPosition + (index > 0 ? m_shift[size_t(index - 1)] : 0));
}

// Whether the document from `position` on holds what the raw text puts there.
bool RawTextBox::documentMatches(int position, int length) const
{
    const int end = std::min(position + length, document()->characterCount() - 1);
    if (position >= end)
        return true;
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    const QString shown = cursor.selectedText();
    if (shown.size() != end - position)
        return false;

    size_t next = size_t(std::lower_bound(m_shiftAt.begin(), m_shiftAt.end(), position) - m_shiftAt.begin());
    qsizetype raw = rawPosition(position);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QChar expected = QChar::ParagraphSeparator;
        if (next < m_shiftAt.size() && m_shiftAt[next] == position + i) {
            // A soft break stands for no raw character, a CR LF for two.
            raw += 1 + m_shift[next] - (next > 0 ? m_shift[next - 1] : 0);
            ++next;
        } else if (raw < m_raw.size()) {
            const QChar c = m_raw.at(raw++);
            if (!isBlockBreak(c))
                expected = c;
        } else {
            return false;
        }
        if (shown.at(i) != expected)
            return false;
    }
    return true;
}

} // namespace kivo
