// SPDX-License-Identifier: MIT
// What choosing a picture costs the window: resident memory before and after
// the post tab's preview shows it, for camera-sized JPEGs up to 100 Mpx and a
// large PNG, beside a 640x480 JPEG (a picture the view shows at its own size)
// measured the same way in the same run.
//
//   bench_preview
//   bench_preview --child APPDIR PICTURE      (started by the bench itself)
//
// Each figure is a fresh process on Qt's offscreen platform: the window is
// built and shown at 1280x800, then the preview is given the picture as
// 选择图片 gives it. Exit status 1 when a goal is missed, 2 when the bench
// cannot run.

#include "BenchSupport.h"

#include "client/gui/PostTab.h"
#include "platform/gui/PictureView.h"
#include "platform/system/UiServices.h"
#include "shell/gui/Form_Weibo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

using benchsupport::statusKiB;

constexpr double kGoalMiB = 16;

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    ::malloc_trim(0);
}

int runChild(int argc, char **argv, const QString &appDir, const QString &picture)
{
    QApplication app(argc, argv);
    kivo::Form_Weibo::setAppDirForTests(appDir);
    kivo::Form_Weibo window;
    window.findChild<QTabWidget *>(u"SSTab1"_s)->setCurrentIndex(0);
    window.setWindowState(Qt::WindowNoState);
    window.setGeometry(0, 0, 1280, 800);
    window.show();
    settle();
    const long before = statusKiB("VmRSS:");
    window.web()->navigate(picture);
    settle();
    const long after = statusKiB("VmRSS:");
    const QSize own = window.web()->pictureSize();
    const QSize shown = window.web()->shownSize();
    std::printf("PREVIEW before_kib=%ld after_kib=%ld hwm_kib=%ld own=%dx%d shown=%dx%d\n", before, after,
        statusKiB("VmHWM:"), own.width(), own.height(), shown.width(), shown.height());
    return 0;
}

struct Figure
{
    double overMiB = -1; // resident memory after the preview minus before it
    double peakMiB = -1; // high-water mark of the whole process
    QString shown;
};

Figure measure(const QString &self, const QString &appDir, const QString &picture, QString *why)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(env);
    child.start(self, { u"--child"_s, appDir, picture });
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        *why = u"no figure within 120 s"_s;
        return {};
    }
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    for (const QString &line : out.split(u'\n')) {
        if (!line.startsWith(u"PREVIEW "_s))
            continue;
        QHash<QString, QString> v;
        for (const QString &field : line.mid(8).split(u' ', Qt::SkipEmptyParts)) {
            const qsizetype eq = field.indexOf(u'=');
            v.insert(field.left(eq), field.mid(eq + 1));
        }
        Figure f;
        f.overMiB = (v.value(u"after_kib"_s).toDouble() - v.value(u"before_kib"_s).toDouble()) / 1024.0;
        f.peakMiB = v.value(u"hwm_kib"_s).toDouble() / 1024.0;
        f.shown = v.value(u"shown"_s);
        return f;
    }
    *why = u"exited without a figure (status %1): %2"_s.arg(child.exitCode())
               .arg(QString::fromLocal8Bit(child.readAllStandardError()).trimmed());
    return {};
}

// A picture with colour in every region, as a photograph has, so that it
// decodes like one: a JPEG of colour, not of grey.
bool writePicture(const QString &path, QSize size, const char *format)
{
    QImage picture(size, QImage::Format_RGB888);
    QPainter painter(&picture);
    QLinearGradient across(0, 0, size.width(), size.height());
    across.setColorAt(0, QColor(200, 40, 30));
    across.setColorAt(0.5, QColor(40, 160, 60));
    across.setColorAt(1, QColor(30, 60, 200));
    painter.fillRect(picture.rect(), across);
    painter.end();
    return picture.save(path, format, 80);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    struct Case
    {
        const char *name;
        QSize size;
        const char *format;
    };
    const Case reference { "640x480 JPEG", QSize(640, 480), "JPEG" };
    const QList<Case> cases = { { "12 Mpx JPEG", QSize(4000, 3000), "JPEG" },
        { "24 Mpx JPEG", QSize(6000, 4000), "JPEG" }, { "48 Mpx JPEG", QSize(8000, 6000), "JPEG" },
        { "100 Mpx JPEG", QSize(12500, 8000), "JPEG" }, { "24 Mpx PNG", QSize(6000, 4000), "PNG" } };

    const QString self = QCoreApplication::applicationFilePath();
    const auto pathOf = [&](const Case &c) {
        return dir.filePath(
            QString::fromLatin1(c.name).replace(u' ', u'_') + u'.' + QString::fromLatin1(c.format).toLower());
    };
    QString why;
    if (!writePicture(pathOf(reference), reference.size, reference.format)) {
        std::fprintf(stderr, "could not write the reference picture\n");
        return 2;
    }
    const Figure ref = measure(self, dir.path(), pathOf(reference), &why);
    if (ref.peakMiB < 0) {
        std::fprintf(stderr, "reference: %s\n", qPrintable(why));
        return 2;
    }
    std::printf(
        "reference %s: +%.1f MiB resident, shown %s\n", reference.name, ref.overMiB, qPrintable(ref.shown));

    bool met = true;
    for (const Case &c : cases) {
        const QString path = pathOf(c);
        if (!writePicture(path, c.size, c.format)) {
            std::fprintf(stderr, "could not write %s\n", c.name);
            return 2;
        }
        const double fileKiB = double(QFileInfo(path).size()) / 1024.0;
        const Figure f = measure(self, dir.path(), path, &why);
        QFile::remove(path);
        if (f.peakMiB < 0) {
            std::fprintf(stderr, "%s: %s\n", c.name, qPrintable(why));
            return 2;
        }
        // No preview at all is no figure to be proud of.
        const bool previewed = !f.shown.isEmpty() && !f.shown.startsWith(u"0x"_s);
        const bool ok = previewed && f.overMiB <= kGoalMiB;
        met = met && ok;
        const double ratio = ref.overMiB > 0.1 ? f.overMiB / ref.overMiB : 0;
        std::printf("%s (file %.0f KiB): +%.1f MiB resident after the preview, shown %s; reference +%.1f MiB "
                    "(%.2f x); goal <= %.0f MiB: %s\n",
            c.name, fileKiB, f.overMiB, qPrintable(f.shown), ref.overMiB, ratio, kGoalMiB,
            ok ? "met" : "missed");
        std::printf(
            "RESULT preview picture=%s file_kib=%.0f over_mib=%.1f ref_mib=%.1f ratio=%.2f peak_mib=%.1f "
            "shown=%s\n",
            qPrintable(QString::fromLatin1(c.name).replace(u' ', u'_')), fileKiB, f.overMiB, ref.overMiB,
            ratio, f.peakMiB, previewed ? "yes" : "no");
        std::fflush(stdout);
    }
    return met ? 0 : 1;
}
