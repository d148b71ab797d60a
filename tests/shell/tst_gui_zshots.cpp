// Local only: screenshots and geometry dump (not committed).
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "shell/gui/Form_Weibo.h"
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <memory>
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
