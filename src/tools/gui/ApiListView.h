// SPDX-License-Identifier: MIT
#pragma once

#include <QListView>

namespace kivo {

class ApiListModel;

// The explorer's list box over its model: rows of one height, so that a list
// of a hundred thousand lines lays out at once, and of the width of its
// longest row, so that the end of any line is reached by scrolling.
class ApiListView : public QListView
{
    Q_OBJECT
public:
    ApiListView(ApiListModel *model, QWidget *parent = nullptr);

    ApiListModel *apiModel() const { return m_model; }
    int count() const;
    int currentRow() const;
    // Selects the row as a click on it would; -1 selects nothing.
    void setCurrentRow(int row);
    QString rowText(int row) const;
    QRect visualRowRect(int row) const;

    // Measures the widest row again; after the model's lines change.
    void measureRows();

    // A widget of the list's parent shown across the top of the box, over the rows.
    void setTopWidget(QWidget *widget);

protected:
    void updateGeometries() override;
    void moveEvent(QMoveEvent *event) override;

private:
    ApiListModel *m_model;
    QWidget *m_top = nullptr;
    int m_rowWidth = 0;

    friend class ApiRowDelegate;
};

} // namespace kivo
