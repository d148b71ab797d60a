// SPDX-License-Identifier: MIT
// Qt's own texts in the window's language: message box buttons, the context
// menu of a text box, the file dialog, and the network texts that our own
// failure messages carry.
#include "HttpDoubles.h"
#include "platform/gui/QtTranslation.h"

#include "platform/http/XmlHttp.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

class TestTranslation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void messageBoxButtons();
    void textBoxContextMenu();
    void fileDialog();
    void refusedConnection_data();
    void refusedConnection();
};

void TestTranslation::initTestCase()
{
    // English before: the texts below come from the translation, not the build.
    QMessageBox before;
    before.setStandardButtons(QMessageBox::Cancel);
    QCOMPARE(before.button(QMessageBox::Cancel)->text(), QString("Cancel"));
    QVERIFY2(kivo::installQtChineseTranslation(*qApp), "Qt's Chinese translation is not installed");
}

void TestTranslation::messageBoxButtons()
{
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("取消"));
}

void TestTranslation::textBoxContextMenu()
{
    QLineEdit edit("text");
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts.append(action->text().section(u'\t', 0, 0));
    QVERIFY2(texts.contains("撤消(&U)"), qPrintable(texts.join(", ")));
    QVERIFY2(texts.contains("粘贴(&P)"), qPrintable(texts.join(", ")));
}

void TestTranslation::fileDialog()
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const auto *lookIn = dialog.findChild<QLabel *>("lookInLabel");
    QVERIFY(lookIn);
    QCOMPARE(lookIn->text(), QString("查找范围："));
}

// The whole message reads in Chinese, names the address and keeps the query's
// secrets out, with a body or without.
void TestTranslation::refusedConnection_data()
{
    QTest::addColumn<bool>("withBody");
    QTest::newRow("GET") << false;
    QTest::newRow("POST") << true;
}

void TestTranslation::refusedConnection()
{
    QFETCH(bool, withBody);
    QString address;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        address = u"http://127.0.0.1:%1/t/add"_s.arg(closed.serverPort());
    }
    const QString failure = kivotest::failureOf([&](kivo::XmlHttp &http) {
        const QString url = address + u"?oauth_token=TOKEN123&oauth_token_secret=SECRET456"_s;
        if (!withBody) {
            http.open(u"GET"_s, url);
            http.send();
        } else {
            kivotest::post(http, url, QByteArray("small body"));
        }
    });
    QVERIFY2(failure.contains(u"连接被拒绝"_s), qPrintable(failure));
    QVERIFY2(failure.contains(address), qPrintable(failure));
    QVERIFY2(!failure.contains(u"TOKEN123"_s) && !failure.contains(u"SECRET456"_s), qPrintable(failure));
    QVERIFY2(!failure.contains(u"refused"_s, Qt::CaseInsensitive), qPrintable(failure));
}

QTEST_MAIN(TestTranslation)
#include "tst_gui_translation.moc"
