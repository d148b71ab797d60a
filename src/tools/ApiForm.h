// SPDX-License-Identifier: MIT
#pragma once

#include "tools/ApiList.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kivo {

// A rectangle in twips inside the parameter frame.
struct TwipsRect
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const TwipsRect &, const TwipsRect &) = default;
};

// The call chosen last in the list: the line as parsed and the address of its
// documentation page, or why it has none.
struct ApiEntry
{
    ApiLine api;
    QString docUrl; // empty when refused
    QString docRefusal;
};

ApiEntry apiEntry(const ApiLine &api, const QString &docRoot);

// The address to fetch or open; KivoError with the refusal when the line's
// path would lead to another host.
QString documentationUrl(const ApiEntry &entry);

// The explorer's parameter form for one template: the pairs' names and where
// each pair's label and box sit. Pair 0 sits where it is designed; the others
// in rows of three, each placed from the pairs placed before it.
class ApiForm
{
public:
    static constexpr TwipsRect kLabelZero { 240, 240, 855, 255 };
    static constexpr TwipsRect kBoxZero { 1200, 240, 1575, 270 };
    // The inside of the frame; the frame does not scroll.
    static constexpr int kAreaWidth = 8040;
    static constexpr int kAreaHeight = 2295;

    explicit ApiForm(const QString &paramTemplate = QString());

    qsizetype size() const { return m_names.size(); }
    const QStringList &names() const { return m_names; }
    const QString &name(qsizetype i) const { return m_names.at(i); }
    TwipsRect labelRect(qsizetype i) const { return m_labels.at(i); }
    TwipsRect boxRect(qsizetype i) const { return m_boxes.at(i); }
    // The pairs whose label starts above the frame's lower edge, a prefix of
    // the form; the others are cut off whole.
    qsizetype shownCount() const { return m_shown; }

private:
    QStringList m_names;
    QList<TwipsRect> m_labels;
    QList<TwipsRect> m_boxes;
    qsizetype m_shown = 0;
};

} // namespace kivo
