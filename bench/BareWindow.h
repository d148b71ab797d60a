// SPDX-License-Identifier: MIT
#pragma once

// The start-up benches' reference: what Qt alone costs for a window of our
// size and kind (four tabs, sixty controls).

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace benchsupport {

using namespace Qt::StringLiterals;

class BareWindow : public QMainWindow
{
public:
    BareWindow()
    {
        setWindowTitle(u"微博"_s);
        auto *tabs = new QTabWidget(this);
        for (int t = 0; t < 4; ++t)
            tabs->addTab(buildTab(t), u"标签页%1"_s.arg(t + 1));
        setCentralWidget(tabs);
        statusBar();
    }

private:
    // Two group boxes, five labelled boxes and three buttons: fifteen controls.
    static QWidget *buildTab(int t)
    {
        auto *tab = new QWidget;
        auto *layout = new QVBoxLayout(tab);
        int field = 0;
        for (int g = 0; g < 2; ++g) {
            auto *group = new QGroupBox(u"分组%1-%2"_s.arg(t + 1).arg(g + 1), tab);
            auto *grid = new QGridLayout(group);
            const int rows = g == 0 ? 3 : 2;
            for (int r = 0; r < rows; ++r, ++field) {
                grid->addWidget(new QLabel(u"参数%1"_s.arg(field + 1), group), r, 0);
                grid->addWidget(new QLineEdit(group), r, 1);
            }
            for (int b = 0; b < (g == 0 ? 2 : 1); ++b)
                grid->addWidget(new QPushButton(u"按钮%1"_s.arg(b + 1), group), rows, b);
            layout->addWidget(group);
        }
        layout->addStretch(1);
        return tab;
    }
};

} // namespace benchsupport
