// SPDX-License-Identifier: MIT
// Network faults met by the authorization tab (steps 1, 3 and 4).
#include "GuiFaults.h"

#include <QtTest>

class TestAuthFaults : public QObject
{
    Q_OBJECT
private slots:
    void fault_data() { faults::Scene::addRows(faults::Scene::authSenders()); }
    void fault();
};

void TestAuthFaults::fault()
{
    QFETCH(QString, sender);
    QFETCH(QString, fault);
    faults::Scene scene;
    if (!QTest::currentTestFailed())
        scene.run(sender, fault);
}

QTEST_MAIN(TestAuthFaults)
#include "tst_gui_faults_auth.moc"
