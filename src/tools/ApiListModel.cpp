// SPDX-License-Identifier: MIT
#include "tools/ApiListModel.h"

#include "tools/ApiList.h"

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

constexpr QChar kPartBreak = u'\n';
constexpr qsizetype kSearchedLength = 65536;

// What a filter text is looked for in: the title, the API path and each
// parameter name, case folded, one per line. Made for every line of the list
// at each load, so in whole pieces, and from the line's start only: a filter
// is typed to find a call, not text megabytes into one.
QString apiFilterText(const QString &whole)
{
    const QStringView line = QStringView(whole).first(std::min(whole.size(), kSearchedLength));
    const qsizetype titleEnd = line.indexOf(u'|');
    const qsizetype pathEnd = titleEnd < 0 ? -1 : line.indexOf(u'|', titleEnd + 1);
    const qsizetype templateEnd = pathEnd < 0 ? -1 : line.indexOf(u'|', pathEnd + 1);
    if (pathEnd < 0) {
        QString text = line.toString();
        if (titleEnd >= 0)
            text[titleEnd] = kPartBreak;
        return std::move(text).toCaseFolded();
    }
    // The names, split at "=&" as the form splits them.
    QString names = line.sliced(pathEnd + 1, (templateEnd < 0 ? line.size() : templateEnd) - pathEnd - 1)
                        .toString()
                        .replace(u"=&"_s, QString(kPartBreak));
    QString text;
    text.reserve(pathEnd + 1 + names.size());
    text.append(line.first(pathEnd + 1));
    text[titleEnd] = kPartBreak;
    text[pathEnd] = kPartBreak;
    text.append(names);
    return std::move(text).toCaseFolded();
}

} // namespace

QString apiLineToolTip(const QString &line)
{
    QString shown = line;
    if (line.size() > ApiListModel::kToolTipLength) {
        qsizetype cut = ApiListModel::kToolTipLength;
        if (line[cut - 1].isHighSurrogate())
            --cut;
        shown = line.first(cut) + u"…"_s;
    }
    // Rich text, so that Qt wraps it; the zero-width spaces let it wrap at
    // the separators of a line without spaces.
    QString escaped = shown.toHtmlEscaped();
    escaped.replace(u"|"_s, u"|\u200b"_s);
    escaped.replace(u"&amp;"_s, u"&amp;\u200b"_s);
    return u"<p style=\"white-space:pre-wrap\">"_s + escaped + u"</p>"_s;
}

ApiListModel::ApiListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ApiListModel::setLines(QStringList lines)
{
    beginResetModel();
    m_lines = std::move(lines);
    m_haystacks.clear();
    m_rows.clear();
    // Made here, so that no key typed later waits for them.
    ensureHaystacks();
    if (m_folded.isEmpty()) {
        m_rows.resize(m_lines.size());
        std::iota(m_rows.begin(), m_rows.end(), qsizetype(0));
    } else {
        for (qsizetype i = 0; i < m_lines.size(); ++i)
            if (m_haystacks.at(i).contains(m_folded))
                m_rows.append(i);
    }
    endResetModel();
}

void ApiListModel::ensureHaystacks()
{
    if (m_haystacks.size() == m_lines.size())
        return;
    m_haystacks.clear();
    m_haystacks.reserve(m_lines.size());
    for (const QString &line : std::as_const(m_lines))
        m_haystacks.append(apiFilterText(line));
}

void ApiListModel::setFilter(const QString &text)
{
    if (text == m_filter)
        return;
    const QString folded = text.toCaseFolded();
    // A longer text keeps a part of what the shorter one kept.
    const bool narrowing = !m_folded.isEmpty() && folded.contains(m_folded);
    m_filter = text;
    m_folded = folded;
    beginResetModel();
    if (m_folded.isEmpty()) {
        m_rows.resize(m_lines.size());
        std::iota(m_rows.begin(), m_rows.end(), qsizetype(0));
    } else if (m_folded.contains(kPartBreak)) {
        m_rows.clear();
    } else {
        ensureHaystacks();
        QList<qsizetype> kept;
        const auto keep = [&](qsizetype i) {
            if (m_haystacks.at(i).contains(m_folded))
                kept.append(i);
        };
        if (narrowing) {
            for (const qsizetype i : std::as_const(m_rows))
                keep(i);
        } else {
            for (qsizetype i = 0; i < m_lines.size(); ++i)
                keep(i);
        }
        m_rows = std::move(kept);
    }
    endResetModel();
}

int ApiListModel::rowOfLine(qsizetype lineIndex) const
{
    const auto at = std::lower_bound(m_rows.cbegin(), m_rows.cend(), lineIndex);
    return at != m_rows.cend() && *at == lineIndex ? int(at - m_rows.cbegin()) : -1;
}

int ApiListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ApiListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const QString &line = wholeLine(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownLine(line);
    case Qt::ToolTipRole:
        return apiLineToolTip(line);
    case kWholeLineRole:
        return line;
    default:
        return {};
    }
}

} // namespace kivo
