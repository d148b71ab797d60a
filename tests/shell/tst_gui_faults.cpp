// SPDX-License-Identifier: MIT
// Network faults met by the post tab; the compressed answers are checked to be
// real bombs first.
#include "GuiFaults.h"
#include "common/CompressionBomb.h"

#include <QtTest>

class TestPostFaults : public QObject
{
    Q_OBJECT
private slots:
    void bombsInflate_data();
    void bombsInflate();
    void fault_data() { faults::Scene::addRows(faults::Scene::postSenders()); }
    void fault();
};

void TestPostFaults::bombsInflate_data()
{
    QTest::addColumn<qint64>("copies");
    QTest::newRow("no copy") << qint64(0);
    QTest::newRow("one copy") << qint64(1);
    QTest::newRow("two copies") << qint64(2);
    QTest::newRow("a thousand copies") << qint64(1000);
    QTest::newRow("ten thousand and three copies") << qint64(10003);
}

// The same generator makes the gigabyte answers; here it runs small enough to inflate.
void TestPostFaults::bombsInflate()
{
    QFETCH(qint64, copies);
    const qint64 size = qint64(kivotest::zerosInflated(copies));
    const QByteArray zeros(size, '\0');

    QByteArray framed;
    kivotest::appendBig(framed, quint32(size));
    framed += kivotest::zlibOfZeros(copies);
    QCOMPARE(qUncompress(framed), zeros);

    QCOMPARE(kivotest::crc32OfZeros(quint64(size)), kivotest::crc32Bytewise(zeros));
    QCOMPARE(kivotest::crc32Bytewise("123456789"), 0xCBF43926u);
    const QByteArray gzip = kivotest::gzipOfZeros(copies);
    QCOMPARE(gzip.mid(10, gzip.size() - 18), kivotest::deflateZeros(copies));

    // Two bits a copy: the big ones stay a few megabytes on the wire.
    QVERIFY(kivotest::deflateZeros(copies).size() <= 40 + copies / 4);
}

void TestPostFaults::fault()
{
    QFETCH(QString, sender);
    QFETCH(QString, fault);
    faults::Scene scene;
    if (!QTest::currentTestFailed())
        scene.run(sender, fault);
}

QTEST_MAIN(TestPostFaults)
#include "tst_gui_faults.moc"
