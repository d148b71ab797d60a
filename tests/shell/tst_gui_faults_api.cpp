// SPDX-License-Identifier: MIT
// Network faults met by the API explorer (documentation fetch and test calls).
#include "GuiFaults.h"

#include <QtTest>

class TestApiFaults : public QObject
{
    Q_OBJECT
private slots:
    void fault_data() { faults::Scene::addRows(faults::Scene::apiSenders()); }
    void fault();
};

void TestApiFaults::fault()
{
    QFETCH(QString, sender);
    QFETCH(QString, fault);
    faults::Scene scene;
    if (!QTest::currentTestFailed())
        scene.run(sender, fault);
}

QTEST_MAIN(TestApiFaults)
#include "tst_gui_faults_api.moc"
