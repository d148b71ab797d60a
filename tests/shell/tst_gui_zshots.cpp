// Local only: screenshots and geometry dump (not committed).
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "shell/gui/Form_Weibo.h"
#include "client/clsKivo.h"
#include "common/FakeServer.h"
#include "platform/Clock.h"
#include "platform/KivoConfig.h"
#include "tools/gui/ApiListView.h"
#include <QAbstractButton>
#include <QLineEdit>
#include <QStringEncoder>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <memory>
#include "auth/gui/AuthTab.h"
class TestShots : public QObject
{
    Q_OBJECT
private slots:
    void shots()
    {
        kivotest::SeamGuard seams;
        kivotest::RecordingUi ui;
        QTemporaryDir dir;
        kivo::Form_Weibo::setAppDirForTests(dir.path());
        if (qEnvironmentVariableIsEmpty("SHOTS_PHASE"))
            QSKIP("screenshots on demand");
        const QString phase = qEnvironmentVariable("SHOTS_PHASE");
        for (const QSize size : { QSize(1280, 800), QSize(1024, 700) }) {
            auto window = std::make_unique<kivo::Form_Weibo>();
            kivotest::FakeServer server;
            if (phase == "demo") {
                QVERIFY(server.listen());
                server.setHandler([](const kivotest::RecordedRequest &) {
                    QByteArray page = "<p>请求参数</p><table border=1>";
                    for (int i = 0; i < 3000; ++i)
                        page += "<tr><td>param" + QByteArray::number(i) + "</td><td>string</td></tr>";
                    return kivotest::FakeResponse::text(page + "</table>");
                });
                kivo::KivoConfig config = kivo::kivoConfig();
                config.docRoot = server.baseUrl();
                kivo::setKivoConfig(config);
                QFile list(dir.filePath("kivoapi.txt"));
                QVERIFY(list.open(QIODevice::WriteOnly));
                QStringEncoder gbk("GBK");
                list.write(gbk.encode(QString("发表一条微博|t/add|format=&content=&clientip|post|/t/add\r\n删除|t/del|format=&id|post|/t/del\r\n上传图片|t/add_pic|format=&content=&pic|postmul|/t/add_pic\r\n时间线|statuses/home_timeline|format=&pageflag|get|/home\r\n")));
                list.close();
                window->findChild<QAbstractButton *>("Cmd_LoadAPI")->click();
                window->findChild<QLineEdit *>("apiFilterBox")->setText("t/add");
                window->findChild<kivo::ApiListView *>("List_API")->setCurrentRow(1);
                window->client().c_oauth_token = "x";
                window->client().c_access_token = "y";
                window->client().c_accesstoken2_0 = "z";
                window->client().c_expiretime2_0 = "7200";
                window->client().c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now().addSecs(-1500));
                window->authTab()->updateTokenLine();
            }
            window->setWindowState(Qt::WindowNoState);
            window->resize(size);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            auto *tabs = window->findChild<QTabWidget *>("SSTab1");
            for (int tab = 0; tab < tabs->count(); ++tab) {
                tabs->setCurrentIndex(tab);
                QCoreApplication::processEvents();
                const QString base = QString("/tmp/h23/%1_tab%2_%3x%4").arg(phase).arg(tab).arg(size.width()).arg(size.height());
                window->grab().save(base + ".png");
                QFile f(base + ".txt");
                QVERIFY(f.open(QIODevice::WriteOnly));
                QTextStream out(&f);
                for (QWidget *w : tabs->widget(tab)->findChildren<QWidget *>())
                    if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_") && w->isVisible())
                        out << w->objectName() << " " << w->property("index").toInt() << " "
                            << QRect(w->mapTo(window.get(), QPoint()), w->size()).x() << ","
                            << QRect(w->mapTo(window.get(), QPoint()), w->size()).y() << " " << w->width()
                            << "x" << w->height() << "\n";
            }
        }
        kivo::Form_Weibo::setAppDirForTests(QString());
    }
};
QTEST_MAIN(TestShots)
#include "tst_gui_zshots.moc"
