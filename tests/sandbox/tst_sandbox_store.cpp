// SPDX-License-Identifier: MIT
// The store's memory of access tokens agrees with its database: a token whose
// adding was undone (the request failed, or its turn was rolled back) is not
// found from memory afterwards.
#include "SandboxStore.h"

#include <QTemporaryDir>
#include <QTest>

using sandbox::AccessToken;
using sandbox::SandboxStore;

class TstSandboxStore : public QObject
{
    Q_OBJECT

private slots:
    void undoneAccessTokensAreForgotten_data()
    {
        QTest::addColumn<bool>("failedRequest"); // else the turn's transaction is rolled back
        QTest::newRow("failed request") << true;
        QTest::newRow("rolled back turn") << false;
    }
    void undoneAccessTokensAreForgotten()
    {
        QFETCH(bool, failedRequest);
        QTemporaryDir dir;
        QString error;
        const AccessToken kept { QStringLiteral("kept"), QStringLiteral("s1"), QStringLiteral("k"), 1 };
        const AccessToken undone { QStringLiteral("undone"), QStringLiteral("s2"), QStringLiteral("k"), 2 };
        {
            SandboxStore store;
            QVERIFY2(store.open(dir.path(), &error), qPrintable(error));

            store.beginRequest();
            store.addAccessToken(kept);
            store.endRequest(true);
            QVERIFY2(store.commit(&error), qPrintable(error));

            store.beginRequest();
            store.addAccessToken(undone);
            // Looked up within its own request, so it is remembered.
            QCOMPARE(store.accessToken(undone.token).value_or(AccessToken {}).secret, undone.secret);
            QCOMPARE(store.accessToken(kept.token).value_or(AccessToken {}).secret, kept.secret);
            if (failedRequest) {
                store.endRequest(false);
            } else {
                store.endRequest(true);
                store.rollback();
            }
            QVERIFY(!store.accessToken(undone.token));
            QCOMPARE(store.accessToken(kept.token).value_or(AccessToken {}).secret, kept.secret);
            QVERIFY2(store.commit(&error), qPrintable(error));
        }

        // And after a restart, from the database alone.
        SandboxStore again;
        QVERIFY2(again.open(dir.path(), &error), qPrintable(error));
        QVERIFY(!again.accessToken(undone.token));
        QCOMPARE(again.accessToken(kept.token).value_or(AccessToken {}).secret, kept.secret);
    }
};

QTEST_GUILESS_MAIN(TstSandboxStore)
#include "tst_sandbox_store.moc"
