// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

namespace kivo {

// The explorer's list: the lines as loaded, and the rows a filter keeps: those
// whose title, API path or one of whose parameter names contains the filter
// text, letter case ignored (in a line's first 65,536 characters). A row shows the start of its line, and its
// tooltip the line whole.
class ApiListModel : public QAbstractListModel
{
public:
    static constexpr int kWholeLineRole = Qt::UserRole;
    // Beyond this a tooltip shows the start of the line only: a tooltip of
    // megabytes would hold the window while Qt lays it out.
    static constexpr qsizetype kToolTipLength = 10000;

    explicit ApiListModel(QObject *parent = nullptr);

    void setLines(QStringList lines);
    void clear() { setLines({}); }
    const QStringList &lines() const { return m_lines; }

    // Keeps the rows whose line the text keeps; the lines stay as loaded.
    void setFilter(const QString &text);
    const QString &filter() const { return m_filter; }

    // The index in lines() of a row, and the row of a line (-1 when the
    // filter hides it).
    qsizetype lineIndex(int row) const { return m_rows.at(row); }
    int rowOfLine(qsizetype lineIndex) const;
    const QString &wholeLine(int row) const { return m_lines.at(m_rows.at(row)); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    void ensureHaystacks();

    QStringList m_lines;
    QStringList m_haystacks; // what the filter looks in, by line
    QList<qsizetype> m_rows; // ascending indexes into m_lines
    QString m_filter;
    QString m_folded; // m_filter case folded
};

// The tooltip of a line: the line whole, wrapping at its separators.
QString apiLineToolTip(const QString &line);

} // namespace kivo
