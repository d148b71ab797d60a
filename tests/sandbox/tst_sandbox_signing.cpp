// SPDX-License-Identifier: MIT
// The sandbox's SHA-1, on the processor's SHA instructions and in plain C++,
// against published digests and against Qt's for every length across block
// boundaries, however the data is cut; the HMAC built on it (RFC 2202); and
// the URI its base strings begin with (RFC 5849 3.4.1.2).
#include "OAuthRules.h"
#include "Sha1.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

using sandbox::Sha1;

namespace {

QByteArray digestOf(Sha1 &hash)
{
    const Sha1::Digest d = hash.finish();
    return QByteArray(reinterpret_cast<const char *>(d.data()), qsizetype(d.size()));
}

} // namespace

class TstSandboxSigning : public QObject
{
    Q_OBJECT

private slots:
    void engines_data()
    {
        QTest::addColumn<Sha1::Engine>("engine");
        QTest::newRow("portable") << Sha1::Engine::Portable;
        QTest::newRow("best") << Sha1::Engine::Best;
    }

    void publishedDigests_data() { engines_data(); }
    void publishedDigests()
    {
        QFETCH(Sha1::Engine, engine);
        const QList<QPair<QByteArray, QByteArray>> cases {
            { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
            { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
            { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
            { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
              "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                "a49b2446a02c645bf419f995b67091253a04a259" },
            { QByteArray(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
        };
        for (const auto &[message, hex] : cases) {
            Sha1 hash(engine);
            hash.add(message);
            QCOMPARE(digestOf(hash).toHex(), hex);
        }
    }

    // Lengths around each padding case (55, 56, 63, 64 bytes ...), added whole
    // and in pieces of every size up to a block and more.
    void likeQt_data() { engines_data(); }
    void likeQt()
    {
        QFETCH(Sha1::Engine, engine);
        QByteArray data(300, Qt::Uninitialized);
        QRandomGenerator random(21);
        for (char &c : data)
            c = char(random.bounded(256));
        for (qsizetype length = 0; length <= data.size(); ++length) {
            const QByteArray message = data.left(length);
            const QByteArray expected = QCryptographicHash::hash(message, QCryptographicHash::Sha1);
            for (qsizetype piece :
                { qsizetype(1), qsizetype(7), qsizetype(63), qsizetype(64), qsizetype(65), qsizetype(300) }) {
                Sha1 hash(engine);
                for (qsizetype at = 0; at < length; at += piece)
                    hash.add(QByteArrayView(message).sliced(at, std::min(piece, length - at)));
                QCOMPARE(digestOf(hash), expected);
            }
        }
    }

    // The machine the suite runs on says which engine Best is; both must agree.
    void bestIsTheHardwareWhereThereIsOne()
    {
        if (!Sha1::hardware())
            QSKIP("this processor has no SHA instructions: Best is the portable code");
        QByteArray message(4096, 'x');
        Sha1 best(Sha1::Engine::Best);
        Sha1 portable(Sha1::Engine::Portable);
        best.add(message);
        portable.add(message);
        QCOMPARE(digestOf(best), digestOf(portable));
    }

    void hmac_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                           << QByteArray("b617318655057264e28bc0b6fb378c8ef146be00");
        QTest::newRow("2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                           << QByteArray("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
        QTest::newRow("3") << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
                           << QByteArray("125d7342b9ac11cd91a39af48aa17b4f63f175d3");
        QTest::newRow("key longer than a block")
            << QByteArray(80, '\xaa') << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
            << QByteArray("aa4ae5e15272d00e95705637ce8a3b55ed402112");
        QTest::newRow("key and data longer than a block")
            << QByteArray(80, '\xaa')
            << QByteArray("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data")
            << QByteArray("e8e99d0f45237d786d6bbaa7965c7808bbff1a91");
    }
    void hmac()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, hex);
        QCOMPARE(QByteArray::fromBase64(sandbox::hmacSha1Base64(key, data)).toHex(), hex);
    }

    void baseStringUri_data()
    {
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("uri");
        QTest::newRow("port kept") << QByteArray("http") << QByteArray("127.0.0.1:8080")
                                   << QByteArray("/api/user/info")
                                   << QByteArray("http://127.0.0.1:8080/api/user/info");
        QTest::newRow("default port left out")
            << QByteArray("HTTP") << QByteArray("Example.COM:80") << QByteArray("/r%20v/X")
            << QByteArray("http://example.com/r%20v/X");
        QTest::newRow("https default") << QByteArray("https") << QByteArray("api.example.com:443")
                                       << QByteArray("/a") << QByteArray("https://api.example.com/a");
        QTest::newRow("80 kept for https") << QByteArray("https") << QByteArray("api.example.com:80")
                                           << QByteArray("/a") << QByteArray("https://api.example.com:80/a");
        QTest::newRow("no port") << QByteArray("http") << QByteArray("localhost") << QByteArray("/x?")
                                 << QByteArray("http://localhost/x?");
        QTest::newRow("empty path") << QByteArray("http") << QByteArray("localhost:1") << QByteArray()
                                    << QByteArray("http://localhost:1/");
        QTest::newRow("bracketed address")
            << QByteArray("http") << QByteArray("[::1]") << QByteArray("/p") << QByteArray("http://[::1]/p");
        QTest::newRow("bracketed address, default port") << QByteArray("http") << QByteArray("[::1]:80")
                                                         << QByteArray("/p") << QByteArray("http://[::1]/p");
    }
    void baseStringUri()
    {
        QFETCH(QByteArray, scheme);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, uri);
        QCOMPARE(sandbox::baseStringUri(scheme, host, path), uri);
    }
};

QTEST_APPLESS_MAIN(TstSandboxSigning)
#include "tst_sandbox_signing.moc"
