// SPDX-License-Identifier: MIT
// An answer's body kept once as it arrives: whatever the sizes of the pieces
// and whether its length was declared, the bytes come out as they went in.
#include "platform/http/AnswerBuffer.h"

#include <QtTest>

namespace {

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

} // namespace

class TestAnswerBuffer : public QObject
{
    Q_OBJECT
private slots:
    void bytesComeOutAsTheyWentIn_data();
    void bytesComeOutAsTheyWentIn();
};

void TestAnswerBuffer::bytesComeOutAsTheyWentIn_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qint64>("declared"); // 0: unknown
    QTest::addColumn<int>("piece");
    QTest::newRow("small, unknown length") << qsizetype(1000) << qint64(0) << 7;
    QTest::newRow("small, declared") << qsizetype(1000) << qint64(1000) << 300;
    QTest::newRow("just over the in-place size, unknown") << qsizetype((4 << 20) + 1) << qint64(0) << 65536;
    QTest::newRow("large, unknown, odd pieces") << qsizetype((37 << 20) + 12345) << qint64(0) << 16381;
    QTest::newRow("large, declared") << qsizetype(20 << 20) << qint64(20 << 20) << 262144;
    // A server that says less than it sends: the rest still kept.
    QTest::newRow("more than declared") << qsizetype(9 << 20) << qint64(1 << 20) << 100000;
    QTest::newRow("empty") << qsizetype(0) << qint64(0) << 1;
}

void TestAnswerBuffer::bytesComeOutAsTheyWentIn()
{
    QFETCH(qsizetype, size);
    QFETCH(qint64, declared);
    QFETCH(int, piece);
    const QByteArray bytes = patterned(size);
    kivo::AnswerBuffer buffer;
    buffer.expect(declared);
    for (qsizetype at = 0; at < size; at += piece)
        QVERIFY(buffer.append(bytes.constData() + at, size_t(qMin<qsizetype>(piece, size - at))));
    QCOMPARE(buffer.size(), qint64(size));
    const QByteArray out = buffer.take();
    QCOMPARE(out.size(), size);
    QVERIFY(out == bytes);
    QCOMPARE(buffer.size(), qint64(0));
    QVERIFY(buffer.take().isEmpty());
    // Used again, as the next hop's answer is.
    QVERIFY(buffer.append("again", 5));
    QCOMPARE(buffer.take(), QByteArray("again"));
}

QTEST_GUILESS_MAIN(TestAnswerBuffer)
#include "tst_answerbuffer.moc"
