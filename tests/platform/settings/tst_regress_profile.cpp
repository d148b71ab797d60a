// SPDX-License-Identifier: MIT
// Inputs the profile fuzz target found. A file that starts with a UTF-8
// byte-order mark but holds GBK bytes is read as GBK; a write that replaces the
// last bytes that are not valid UTF-8 must not turn it into a file read as
// UTF-8, which changes what the written key and every other key read back.

#include "common/TestFiles.h"
#include "platform/settings/Profile.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace kivo;

namespace {

using kivotest::gbk;

const QByteArray kBom = "\xEF\xBB\xBF";

} // namespace

class TestRegressProfile : public QObject
{
    Q_OBJECT
private slots:
    void writeKeepsTheFilesEncoding_data();
    void writeKeepsTheFilesEncoding();
};

void TestRegressProfile::writeKeepsTheFilesEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("otherKey"); // reads the same before and after the write

    // 微 is CE A2 in GBK, which is also valid UTF-8 (U+03A2).
    QTest::newRow("fuzz input") << kBom + QByteArrayLiteral("[ )]\r\n PPRV=\r\0\x93\t\t\0\r\n") << ")"
                                << "PPRV"
                                << "微" << QString();
    QTest::newRow("written key") << kBom + "[s]\nk=\x93\n"
                                 << "s"
                                 << "k"
                                 << "微" << QString();
    QTest::newRow("other key") << kBom + "[s]\nk=\x93\nj=" + gbk("微") + "\n"
                               << "s"
                               << "k"
                               << "x"
                               << "j";
    QTest::newRow("still not UTF-8 after the write") << kBom + "[s]\nk=\x93\nj=\x81" + gbk("微") + "\n"
                                                     << "s"
                                                     << "k"
                                                     << "微"
                                                     << "j";
}

void TestRegressProfile::writeKeepsTheFilesEncoding()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, otherKey);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("setting.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();
    const Profile::ReadResult otherBefore = Profile::read(path, section, otherKey);

    QString error;
    QVERIFY2(Profile::write(path, section, key, value, &error), qPrintable(error));
    const Profile::ReadResult back = Profile::read(path, section, key);
    QVERIFY(back.found);
    QCOMPARE(back.value, value);
    if (!otherKey.isEmpty()) {
        const Profile::ReadResult otherAfter = Profile::read(path, section, otherKey);
        QVERIFY(otherBefore.found && otherAfter.found);
        QCOMPARE(otherAfter.value, otherBefore.value);
    }
}

QTEST_GUILESS_MAIN(TestRegressProfile)
#include "tst_regress_profile.moc"
