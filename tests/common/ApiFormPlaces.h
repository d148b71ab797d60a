// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

namespace kivotest {

// Where the explorer's form puts its pairs, in twips: one table for the form
// worked out without a window and for the one the window builds from it.
inline void addApiFormPlaces()
{
    // Has to be called from a test's _data slot, where the columns are added to its table. The
    // lists run in parallel: the entry at one index in each describes the same pair.
    QTest::addColumn<QString>("paramTemplate");
    QTest::addColumn<QStringList>("expectedNames");
    QTest::addColumn<QList<int>>("labelLefts");
    QTest::addColumn<QList<int>>("tops");
    QTest::addColumn<QList<int>>("boxLefts");

    // Three pairs fit in a row. The fourth returns to the first column, 455 twips lower: 240 + 455
    // = 695.
    QTest::newRow("four pairs, d under a")
        << "a=&b=&c=&d" << QStringList { "a", "b", "c", "d" } << QList<int> { 240, 2815, 5325, 240 }
        << QList<int> { 240, 240, 240, 695 } << QList<int> { 1200, 3710, 6220, 1200 };
    // The template is split at "=&", and what follows the last separator counts as a name even
    // when empty, so two separators give three pairs.
    QTest::newRow("empty last name") << "a=&b=&" << QStringList { "a", "b", "" }
                                     << QList<int> { 240, 2815, 5325 } << QList<int> { 240, 240, 240 }
                                     << QList<int> { 1200, 3710, 6220 };
    // A bare = does not split, so the whole text is one name.
    QTest::newRow("no separator, one name")
        << "format=json" << QStringList { "format=json" } << QList<int> { 240 } << QList<int> { 240 }
        << QList<int> { 1200 };
    QTest::newRow("empty template") << "" << QStringList { "" } << QList<int> { 240 } << QList<int> { 240 }
                                    << QList<int> { 1200 };
    QTest::newRow("a lone separator gives two empty names")
        << "=&" << QStringList { "", "" } << QList<int> { 240, 2815 } << QList<int> { 240, 240 }
        << QList<int> { 1200, 3710 };
    // The seventh pair starts a third row at 240 + 2 * 455 = 1150.
    QTest::newRow("seven pairs, three rows")
        << "p1=&p2=&p3=&p4=&p5=&p6=&p7" << QStringList { "p1", "p2", "p3", "p4", "p5", "p6", "p7" }
        << QList<int> { 240, 2815, 5325, 240, 2815, 5325, 240 }
        << QList<int> { 240, 240, 240, 695, 695, 695, 1150 }
        << QList<int> { 1200, 3710, 6220, 1200, 3710, 6220, 1200 };
}

} // namespace kivotest
