// SPDX-License-Identifier: MIT
// The documentation address of a chosen line through the explorer's widgets:
// a path that would lead to another host fetches and opens nothing.
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"
#include "common/TestWidgets.h"

#include "platform/gui/DocumentView.h"
#include "platform/settings/KivoConfig.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiExplorerTab.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace kivotest;

// Loads a two-line API list into the explorer, one line with a plain documentation path and one
// whose path would change the host once joined to the documentation root. A local fake server
// plays the configured root, so its request count shows whether choosing a line fetched anything,
// while the recording UI holds the messages and the opened addresses. The server lives for the
// whole run; the window, directory, UI recorder and seams are made anew for each data row.
class TestDocAddress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void otherHostRefused_data();
    void otherHostRefused();

private:
    template <typename T> T *control(const char *name) { return kivotest::control<T>(m_window.get(), name); }

    FakeServer m_server;
    std::unique_ptr<RecordingUi> m_ui;
    std::optional<SeamGuard> m_seams;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<kivo::Form_Weibo> m_window;
};

void TestDocAddress::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.setHandler([](const RecordedRequest &) {
        return FakeResponse::text("<p>请求参数</p><table><tr><td>x</td></tr></table>");
    });
}

void TestDocAddress::init()
{
    // The seams go in first and cleanup takes them out last, so the window is built and destroyed
    // while they are in place.
    m_seams.emplace();
    m_server.clear();
    m_ui = std::make_unique<RecordingUi>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    kivo::Form_Weibo::setAppDirForTests(m_dir->path());
    m_window = std::make_unique<kivo::Form_Weibo>();
    kivo::KivoConfig config = kivo::kivoConfig();
    config.docRoot = m_server.baseUrl();
    kivo::setKivoConfig(config);
    m_ui->messages.clear();
}

void TestDocAddress::cleanup()
{
    m_window.reset();
    kivo::Form_Weibo::setAppDirForTests(QString());
    m_dir.reset();
    m_ui.reset();
    m_seams.reset();
}

void TestDocAddress::otherHostRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("user information") << "@127.0.0.2:9/evil";
    QTest::newRow("host lengthened") << ".evil.test/doc";
    // The C++ escape yields one backslash, which some URL parsers read as a slash.
    QTest::newRow("backslash") << "\\evil.test/doc";
}

void TestDocAddress::otherHostRefused()
{
    QFETCH(QString, path);
    const QString good = "good|t/good|a=&b|get|/doc/good";
    const QString evil = "evil|t/evil|x|get|" + path;
    putFile(m_dir->filePath("kivoapi.txt"), gbk(good + "\r\n" + evil + "\r\n"));
    control<QAbstractButton>("Cmd_LoadAPI")->click();
    auto *list = control<kivo::ApiListView>("List_API");

    // The good line goes first: its one request and its visible table prove that fetching works,
    // so the unchanged count and the missing table further down mean a refusal.
    list->setCurrentRow(0);
    QCOMPARE(m_server.requests().size(), 1);
    QVERIFY(control<kivo::DocumentView>("Web3")->bodyHtml().contains("<td>x</td>"));

    // Choosing: the form is built, the old table goes, one message names the line.
    list->setCurrentRow(1);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY2(m_ui->messages[0].contains(evil), qPrintable(m_ui->messages[0]));
    QVERIFY(!control<kivo::DocumentView>("Web3")->bodyHtml().contains("<td>x</td>"));
    // Just the name from the chosen line's third field, x, may remain; labels built for the good
    // line must be gone.
    const QList<QLabel *> labels
        = control<QGroupBox>("Frame_param")->findChildren<QLabel *>("label_ParamName");
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0]->text(), QString("x"));

    // The help button opens nothing and says the same.
    control<QAbstractButton>("Cmd_Help")->click();
    QCOMPARE(m_ui->messages.size(), 2);
    QCOMPARE(m_ui->messages[1], m_ui->messages[0]);
    QVERIFY(m_ui->openedUrls.isEmpty());
    QCOMPARE(m_server.requests().size(), 1);
}

QTEST_MAIN(TestDocAddress)
#include "tst_gui_docaddress.moc"
