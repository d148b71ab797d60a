// SPDX-License-Identifier: MIT
// The bare Qt window bench_startup times the shipped kivo against: a program
// of Qt's widgets alone, opening a window of our size and kind the way
// kivo's main() opens its own.

#include "BareWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchsupport::BareWindow window;
    window.showMaximized();
    return app.exec();
}
