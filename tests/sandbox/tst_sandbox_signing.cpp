// SPDX-License-Identifier: MIT
// The sandbox's HMAC-SHA1 (RFC 2202) and the URI its base strings begin with
// (RFC 5849 3.4.1.2).
#include "sandbox/oauth/OAuthRules.h"

#include <QTest>

// Compares sandbox::hmacSha1Base64 and sandbox::baseStringUri with fixed expected bytes, row by
// row. Qt Test runs each slot once for every row that the slot of the same name plus "_data" adds,
// so the names and types in addColumn and QFETCH have to agree. No application object is created,
// so the functions under test must work without an event loop.
class TstSandboxSigning : public QObject
{
    Q_OBJECT

private slots:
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
        // SHA-1 works on blocks of 64 bytes. An 80-byte key is first hashed down to 20 bytes,
        // while the shorter keys above are only padded with zeros.
        QTest::newRow("key longer than a block")
            << QByteArray(80, '\xaa') << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
            << QByteArray("aa4ae5e15272d00e95705637ce8a3b55ed402112");
        // The 73 bytes of data pass the block size as well, so the inner hash has to carry its
        // state across blocks of the message.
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
        // The digest is turned from Base64 into hex to match the table. toHex() writes lower case,
        // so the hex column must too.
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
        // Scheme and host are lower-cased and :80 goes, but the path keeps its capital X and its
        // %20 undecoded.
        QTest::newRow("default port left out")
            << QByteArray("HTTP") << QByteArray("Example.COM:80") << QByteArray("/r%20v/X")
            << QByteArray("http://example.com/r%20v/X");
        QTest::newRow("https default") << QByteArray("https") << QByteArray("api.example.com:443")
                                       << QByteArray("/a") << QByteArray("https://api.example.com/a");
        // Which port is the default depends on the scheme: 80 is dropped for http only.
        QTest::newRow("80 kept for https") << QByteArray("https") << QByteArray("api.example.com:80")
                                           << QByteArray("/a") << QByteArray("https://api.example.com:80/a");
        // The path is taken as given, even with a bare question mark at its end.
        QTest::newRow("no port") << QByteArray("http") << QByteArray("localhost") << QByteArray("/x?")
                                 << QByteArray("http://localhost/x?");
        // An empty path becomes "/", so the URI always has one.
        QTest::newRow("empty path") << QByteArray("http") << QByteArray("localhost:1") << QByteArray()
                                    << QByteArray("http://localhost:1/");
        // The colons inside the brackets belong to the address. Cutting at the last colon would
        // leave "[:".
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
