// SPDX-License-Identifier: MIT
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "modules/Module_Comfun.h"
#include "platform/system/Clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace kivo;

namespace {

// RFC 2104 written out, so the module's result is checked against more than itself.
QByteArray referenceHmacSha1(QByteArray key, const QByteArray &message)
{
    constexpr int kBlock = 64;
    // A key of more than 64 bytes is replaced by its 20-byte SHA-1 digest, while one of exactly 64
    // bytes stays as it is. Without this step leftJustified would leave the long key uncut and the
    // loop would use only its first 64 bytes.
    if (key.size() > kBlock)
        key = QCryptographicHash::hash(key, QCryptographicHash::Sha1);
    key = key.leftJustified(kBlock, '\0');
    QByteArray inner(kBlock, '\0');
    QByteArray outer(kBlock, '\0');
    // The key was filled with zero bytes to the block size, so an empty key still gives two full
    // pads, made of bare 0x36 and bare 0x5c.
    for (int i = 0; i < kBlock; ++i) {
        inner[i] = char(key[i] ^ 0x36);
        outer[i] = char(key[i] ^ 0x5c);
    }
    const QByteArray innerHash = QCryptographicHash::hash(inner + message, QCryptographicHash::Sha1);
    return QCryptographicHash::hash(outer + innerHash, QCryptographicHash::Sha1);
}

QByteArray gb2312(const QString &text)
{
    // encode returns a light proxy tied to the encoder. The QByteArray return type forces the
    // conversion while the local encoder is still alive, so this must not become an auto return.
    QStringEncoder encoder("GB2312");
    return encoder.encode(text);
}

} // namespace

// A slot ending in _data fills the table for the slot named without that ending, which Qt Test
// then runs once per row. init and cleanup surround each of those runs, so a nonce source or clock
// set for one row is handled within that row's guard.
class TestComfun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void nonceAlphabetAndLength();
    void nonceEmptyForNoLength();
    void successiveNoncesDiffer();
    void nonceSourceForTests();
    void timestamp_data();
    void timestamp();
    void hmacKnownVectors_data();
    void hmacKnownVectors();
    void hmacMatchesReference_data();
    void hmacMatchesReference();
    void readTextFile_data();
    void readTextFile();
    void readTextFileMissing();

private:
    // Held as an optional so that the guard lives for one test run and not for the whole test
    // object. Qt Test calls cleanup after a failed check too, so the guard also ends then.
    std::optional<kivotest::SeamGuard> m_seams;
};

void TestComfun::init()
{
    m_seams.emplace();
}

void TestComfun::cleanup()
{
    m_seams.reset();
}

void TestComfun::nonceAlphabetAndLength()
{
    // The letters a, b and c are missing: 23 letters and 10 digits make 33 characters. Only
    // characters of this set reach the final size check, so equal sizes mean that each of them was
    // drawn.
    const QString alphabet = "defghijklmnopqrstuvwxyz0123456789";
    QSet<QChar> seen;
    for (int i = 0; i < 500; ++i) {
        const QString nonce = RandomNonce(10);
        QCOMPARE(nonce.size(), 10);
        for (QChar c : nonce) {
            QVERIFY2(alphabet.contains(c), qPrintable(nonce));
            seen.insert(c);
        }
    }
    // 5000 draws miss one of the 33 characters with odds below 1e-40.
    QCOMPARE(seen.size(), alphabet.size());
}

void TestComfun::nonceEmptyForNoLength()
{
    // A null and an empty QString compare equal, so either passes for a length of zero or less.
    QCOMPARE(RandomNonce(0), QString());
    QCOMPARE(RandomNonce(-3), QString());
    QCOMPARE(RandomNonce(1).size(), 1);
}

void TestComfun::successiveNoncesDiffer()
{
    // The set drops duplicates, so a single repeated nonce would leave 999 entries. With 33^10,
    // about 1.5e15, even choices, a chance repeat among 1000 nonces has odds near 3e-10.
    QSet<QString> nonces;
    for (int i = 0; i < 1000; ++i)
        nonces.insert(RandomNonce(10));
    QCOMPARE(nonces.size(), 1000);
}

void TestComfun::nonceSourceForTests()
{
    setNonceSource([](int length) { return QString(length, u'n'); });
    QCOMPARE(RandomNonce(4), "nnnn");
    // Null must bring the random source back. Were the replacement still in use, the next call
    // would return ten times "n".
    setNonceSource(nullptr);
    QVERIFY(RandomNonce(10) != QString(10, u'n'));
}

void TestComfun::timestamp_data()
{
    // clang-format off
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");

    const QDate epoch(1970, 1, 1);
    QTest::newRow("Unix epoch, UTC") << QDateTime(epoch, QTime(0, 0), Qt::UTC) << "0";
    QTest::newRow("one day, UTC") << QDateTime(epoch.addDays(1), QTime(0, 0), Qt::UTC) << "86400";
    // The instant is the wall time less the offset: 08:00 minus 8 hours is 00:00 UTC, hence 0 and
    // not 28800. In the same way 19:00 plus 5 hours on the UTC-5 clock reaches midnight UTC.
    QTest::newRow("local 08:00 on a UTC+8 clock") << QDateTime(epoch, QTime(8, 0), Qt::OffsetFromUTC, 8 * 3600)
                                                  << "0";
    QTest::newRow("next day 08:00 on a UTC+8 clock")
        << QDateTime(epoch.addDays(1), QTime(8, 0), Qt::OffsetFromUTC, 8 * 3600) << "86400";
    QTest::newRow("epoch on a UTC-5 clock") << QDateTime(QDate(1969, 12, 31), QTime(19, 0), Qt::OffsetFromUTC,
                                                         -5 * 3600)
                                            << "0";
    QTest::newRow("a working afternoon in Beijing")
        << QDateTime(QDate(2012, 5, 3), QTime(14, 22, 1), Qt::OffsetFromUTC, 8 * 3600) << "1336026121";
    // clang-format on
}

void TestComfun::timestamp()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    Clock::setFixed(now);
    QCOMPARE(OAuthTimestamp(), expected);
    // The same instant as the local clock shows it.
    Clock::setFixed(now.toLocalTime());
    QCOMPARE(OAuthTimestamp(), expected);
}

void TestComfun::hmacKnownVectors_data()
{
    // clang-format off
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QByteArray>("digestHex");

    // U+000B takes one byte in UTF-8, so this text becomes the 20 key bytes the RFC case needs.
    QTest::newRow("RFC 2202 case 1") << QString(20, QChar(0x0b)) << "Hi There"
                                     << QByteArray("b617318655057264e28bc0b6fb378c8ef146be00");
    QTest::newRow("RFC 2202 case 2") << "Jefe" << "what do ya want for nothing?"
                                     << QByteArray("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    QTest::newRow("empty key and data") << "" << "" << QByteArray("fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
    // clang-format on
}

void TestComfun::hmacKnownVectors()
{
    QFETCH(QString, key);
    QFETCH(QString, data);
    QFETCH(QByteArray, digestHex);
    const QString signature = HmacSha1Base64(key, data);
    // The signature encodes the 20 raw digest bytes, not their hex text. Eighteen bytes fill 24
    // characters and the last two give three more and one "=", 28 in all.
    QCOMPARE(signature, QString::fromLatin1(QByteArray::fromHex(digestHex).toBase64()));
    QCOMPARE(signature.size(), 28);
    QVERIFY(signature.endsWith(u'='));
}

void TestComfun::hmacMatchesReference_data()
{
    // clang-format off
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("data");

    QTest::newRow("calculator case GET&& under &") << "&" << "GET&&";
    QTest::newRow("request token base string") << "secret&"
                                               << "GET&http%3A%2F%2Fapi.example.com%2Fcgi-bin%2Frequest_token&"
                                                  "oauth_callback%3Dnull%26oauth_version%3D1.0";
    QTest::newRow("key longer than a block") << QString(100, u'k') << "data";
    QTest::newRow("non-ASCII as UTF-8") << "密钥&令牌" << "GET&a%3D微博";
    // clang-format on
}

void TestComfun::hmacMatchesReference()
{
    QFETCH(QString, key);
    QFETCH(QString, data);
    const QByteArray expected = referenceHmacSha1(key.toUtf8(), data.toUtf8()).toBase64();
    QCOMPARE(HmacSha1Base64(key, data), QString::fromLatin1(expected));
}

void TestComfun::readTextFile_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("expected");

    QTest::newRow("GB2312 //ab") << QByteArray("//ab") << "GB2312" << "ab";
    QTest::newRow("empty charset reads GB2312") << QByteArray("//") + gb2312("签名脚本") << "" << "签名脚本";
    QTest::newRow("charset name in lower case") << QByteArray("xx") + gb2312("函数") << "gb2312" << "函数";
    QTest::newRow("exactly two bytes") << QByteArray("ab") << "GB2312" << "";
    QTest::newRow("empty file") << QByteArray() << "GB2312" << "";
    // Dropping two of the mark's three bytes leaves a lone 0xBF, which decodes to U+FFFD, written
    // here as its three UTF-8 bytes. The literal is split so that "ab" is not read as part of the
    // hex escape.
    QTest::newRow("two bytes skipped, not a byte-order mark") << QByteArray("\xef\xbb\xbf" "ab") << "utf-8"
                                                              << "\xef\xbf\xbd" "ab";
    QTest::newRow("UTF-8") << QByteArray("ab") + QString("中文").toUtf8() << "utf-8" << "中文";
    // The length is given because the text holds zero bytes, at the first of which a plain literal
    // would end. After the two skipped bytes, 68 00 69 00 reads as "hi".
    QTest::newRow("unicode is little-endian UTF-16") << QByteArray("\xff\xfeh\0i\0", 6) << "unicode" << "hi";
    // 镕 and 丂 exist in GBK only; "GB2312" names code page 936.
    const QByteArray gbkOnly = QByteArray("//\xe9\x46\x81\x40", 6);
    QTest::newRow("GBK characters, empty charset") << gbkOnly << "" << "镕丂";
    QTest::newRow("GBK characters, GB2312") << gbkOnly << " GB2312 " << "镕丂";
    QTest::newRow("GBK characters, unknown charset") << gbkOnly << "no-such-charset" << "镕丂";
    QTest::newRow("unknown charset falls back to GB2312") << QByteArray("//") + gb2312("你好") << "no-such-charset"
                                                          << "你好";
    // clang-format on
}

void TestComfun::readTextFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, charset);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("script.js");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes before they are read back. The file was opened without the Text
    // flag, so line ends are not translated.
    file.close();

    kivotest::RecordingUi ui;
    QCOMPARE(ReadTextFile(path, charset), expected);
    QCOMPARE(ui.messages, QStringList());
}

void TestComfun::readTextFileMissing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    kivotest::RecordingUi ui;
    const QString missing = dir.filePath("missing.js");
    QCOMPARE(ReadTextFile(missing, "gb2312"), QString());
    QCOMPARE(ui.messages, QStringList { "文件" + missing + "无法被打开，请检查是否存在!" });

    // Without clearing, the list would hold both messages and the next exact comparison would
    // fail.
    ui.messages.clear();
    // The directory exists but cannot be read as a file, so it must end in the same message as a
    // missing path.
    QCOMPARE(ReadTextFile(dir.path(), ""), QString());
    QCOMPARE(ui.messages, QStringList { "文件" + dir.path() + "无法被打开，请检查是否存在!" });
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestComfun)
#include "tst_comfun.moc"
