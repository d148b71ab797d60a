// SPDX-License-Identifier: MIT
// The widget side of the platform layer: picture preview, documentation view,
// message box, outside browser and file dialog.
#include "common/FakeServer.h"
#include "platform/gui/BusyIndicator.h"
#include "platform/gui/DocumentView.h"
#include "platform/gui/PictureView.h"
#include "platform/gui/QtUiServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <cstring>

using namespace kivo;

namespace {

// Runs check on the dialog as soon as it is shown, then lets it end.
template <typename Dialog> void whenShown(const std::function<void(Dialog *)> &check)
{
    // A zero timer fires only once an event loop turns, so whenShown must be called before the
    // blocking call whose dialog it waits for; that dialog's own loop then runs this lambda. check
    // is captured by copy because whenShown has returned by then.
    QTimer::singleShot(0, qApp, [check] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        // Nothing modal yet, or a modal widget of another type: both give a null cast, and the
        // wait starts over with a new timer. There is no limit on the retries.
        if (!dialog) {
            whenShown<Dialog>(check);
            return;
        }
        // check has to end the dialog itself, by accept, reject or a button click, or the call
        // that opened it does not return.
        check(dialog);
    });
}

} // namespace

// QDesktopServices calls its handler by slot name through the meta-object, hence Q_OBJECT and a
// slot that takes one QUrl.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// QtTest runs initTestCase first and then the slots in the order declared, feeding each test the
// rows of the slot with the same name plus _data. The tests share nothing but the files in m_dir.
class TestViews : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void picture_data();
    void picture();
    void pictureShrinksToFit();
    void previewDecodesAtShownSize_data();
    void previewDecodesAtShownSize();
    void pictureAboutBlankEmpties();

    void documentStyleApplies();
    void documentLoadsNothingRemote();
    void documentAboutBlank();

    void nameFilters_data();
    void nameFilters();
    void fileDialogSetUp_data();
    void fileDialogSetUp();
    void fileDialogAnswer();
    void messageBox();
    void outsideBrowser();

    void busyIndicatorNests();

private:
    // Filled by initTestCase and removed with its contents when the test object goes.
    QTemporaryDir m_dir;
};

void TestViews::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(m_dir.filePath("red.png"), "PNG"));
    QVERIFY(image.save(m_dir.filePath("red.jpg"), "JPEG"));
    // The format must be named here: the file name has no suffix for QImage to take it from.
    QVERIFY(image.save(m_dir.filePath("red no dot"), "PNG"));
    // Twice as wide as high and larger than the views it is shown in, so that fitting it has to
    // scale by the width.
    QImage large(1200, 600, QImage::Format_RGB32);
    large.fill(Qt::blue);
    QVERIFY(large.save(m_dir.filePath("large.png"), "PNG"));
    // Qt reads GIF but does not write it: one red pixel, once still and once
    // as two frames.
    const QByteArray head = QByteArray::fromHex("474946383961"
                                                "0100"
                                                "0100"
                                                "800000"
                                                "ff0000"
                                                "000000");
    const QByteArray frame = QByteArray::fromHex("2c"
                                                 "00000000"
                                                 "0100"
                                                 "0100"
                                                 "00"
                                                 "02"
                                                 "02"
                                                 "4401"
                                                 "00");
    const QByteArray delay = QByteArray::fromHex("21f904"
                                                 "000a0000"
                                                 "00");
    const QByteArray loop = QByteArray::fromHex("21ff0b"
                                                "4e45545343415045322e30"
                                                "03"
                                                "01"
                                                "0000"
                                                "00");
    QFile still(m_dir.filePath("red.gif"));
    QVERIFY(still.open(QIODevice::WriteOnly));
    still.write(head + frame + ";");
    still.close();
    QFile two(m_dir.filePath("two.gif"));
    QVERIFY(two.open(QIODevice::WriteOnly));
    // The same frame is written twice, each behind its own delay, which makes the file a moving
    // picture although both frames look alike.
    two.write(head + loop + delay + frame + delay + frame + ";");
    two.close();
    // The suffix promises a picture and the content is plain text, so a view that went by the name
    // alone would be caught out. The destructor closes and flushes the file at the end of the
    // function.
    QFile text(m_dir.filePath("notes.png"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
}

void TestViews::picture_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QSize>("size"); // empty: nothing shown
    const QString dir = m_dir.path();
    QTest::newRow("png") << dir + "/red.png" << QSize(40, 30);
    QTest::newRow("jpeg") << dir + "/red.jpg" << QSize(40, 30);
    QTest::newRow("gif") << dir + "/red.gif" << QSize(1, 1);
    QTest::newRow("animated gif") << dir + "/two.gif" << QSize(1, 1);
    QTest::newRow("file url") << QUrl::fromLocalFile(dir + "/red.png").toString() << QSize(40, 30);
    QTest::newRow("no extension") << dir + "/red no dot" << QSize(40, 30);
    QTest::newRow("not a picture") << dir + "/notes.png" << QSize();
    QTest::newRow("missing file") << dir + "/missing.png" << QSize();
    QTest::newRow("remote address") << "http://127.0.0.1:1/red.png" << QSize();
    QTest::newRow("empty") << "" << QSize();
}

// The view is never shown here: loading and the size arithmetic have to work on a widget that was
// only resized.
void TestViews::picture()
{
    QFETCH(QString, address);
    QFETCH(QSize, size);
    PictureView view;
    view.resize(300, 200);
    view.navigate(address);
    // The address is reported as given even when nothing could be loaded from it.
    QCOMPARE(view.address(), address);
    QCOMPARE(view.hasPicture(), !size.isEmpty());
    // For the failing rows this asks for a default QSize, which is -1 by -1, and not for 0 by 0.
    QCOMPARE(view.pictureSize(), size);
    QCOMPARE(view.movie() != nullptr, address.endsWith("/two.gif")); // only moving pictures move
    if (!size.isEmpty())
        QCOMPARE(view.shownSize(), size); // fits: drawn at its own size
}

void TestViews::pictureShrinksToFit()
{
    PictureView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.navigate(m_dir.filePath("large.png"));
    QCOMPARE(view.pictureSize(), QSize(1200, 600));
    // The smaller ratio decides: 300/1200 is 0.25 and 200/600 is 0.33, so the picture becomes 300
    // by 150. At a width of 120 the ratio is 0.1, giving 120 by 60.
    QCOMPARE(view.shownSize(), QSize(300, 150));
    view.resize(120, 200);
    // Compared straight after the resize with no event processing in between, so the new size must
    // be known at once.
    QCOMPARE(view.shownSize(), QSize(120, 60));
}

void TestViews::previewDecodesAtShownSize_data()
{
    QTest::addColumn<QSize>("own");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("48 Mpx JPEG") << QSize(8000, 6000) << QByteArray("JPEG");
    QTest::newRow("100 Mpx JPEG") << QSize(12500, 8000) << QByteArray("JPEG");
    QTest::newRow("12 Mpx PNG") << QSize(4000, 3000) << QByteArray("PNG");
}

// A picture of any size costs what the view costs: decoded at the size shown,
// again (sharper) when the view grows; 16 MiB at the most for the largest view.
void TestViews::previewDecodesAtShownSize()
{
    QFETCH(QSize, own);
    QFETCH(QByteArray, format);
    const QString path = m_dir.filePath("big." + format.toLower());
    {
        // One byte per pixel keeps the largest source at about 100 MB and lets memset paint a
        // whole row. The block frees it before the view starts decoding.
        QImage picture(own, QImage::Format_Grayscale8);
        // Rows run from black to nearly white: with 6000 rows, row 3000 gets 3000 * 255 / 6000 =
        // 127.
        for (int y = 0; y < own.height(); ++y)
            std::memset(picture.scanLine(y), y * 255 / own.height(), size_t(picture.bytesPerLine()));
        QVERIFY(picture.save(path, format.constData(), 40));
    }
    // A failing QVERIFY or QCOMPARE returns from the function at once; the guard deletes the big
    // file on that way out too.
    const auto removeFile = qScopeGuard([&] { QFile::remove(path); });
    // Counts four bytes a pixel, widened to 64 bits before multiplying. A full 1600 by 1200 comes
    // to 7,680,000 bytes, below the limit of 16,777,216, while 8000 by 6000 would take
    // 192,000,000.
    const auto keptBytes = [](QSize s) { return qint64(s.width()) * s.height() * 4; };
    constexpr qint64 kMostBytes = qint64(16) << 20;

    PictureView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.navigate(path);
    QVERIFY(view.hasPicture());
    QCOMPARE(view.pictureSize(), own);
    // Read from the view and not assumed to be 400 by 300, since a frame would take some of it. In
    // a full 400 by 300, a 12500 by 8000 picture is shown at 400 by 256.
    QSize room = view.contentsRect().size();
    QCOMPARE(view.shownSize(), own.scaled(room, Qt::KeepAspectRatio));
    // Equality shows that the decoder was asked for the shown size: neither the full picture nor a
    // smaller one to be stretched is kept.
    QCOMPARE(view.decodedSize(), view.shownSize());

    // Grown: decoded again at the new size, not stretched.
    view.resize(1600, 1200);
    room = view.contentsRect().size();
    QCOMPARE(view.shownSize(), own.scaled(room, Qt::KeepAspectRatio));
    QCOMPARE(view.decodedSize(), view.shownSize());
    QVERIFY2(keptBytes(view.decodedSize()) <= kMostBytes,
        qPrintable(QString::number(keptBytes(view.decodedSize()))));

    // Shrunk: a smaller copy of what is there; nothing larger is kept.
    view.resize(200, 150);
    room = view.contentsRect().size();
    QCOMPARE(view.shownSize(), own.scaled(room, Qt::KeepAspectRatio));
    // Only an upper bound: the decoded copy may be larger than what a 200 by 150 view shows, but
    // not larger than the view was before.
    QVERIFY(view.decodedSize().width() <= 1600 && view.decodedSize().height() <= 1200);
}

// A picture is loaded first so that the blank address has something to clear; afterwards the blank
// address itself is what the view reports.
void TestViews::pictureAboutBlankEmpties()
{
    PictureView view;
    view.resize(300, 200);
    view.navigate(m_dir.filePath("red.png"));
    QVERIFY(view.hasPicture());
    view.navigate("about:blank");
    QVERIFY(!view.hasPicture());
    QVERIFY(view.pixmap().isNull());
    QCOMPARE(view.address(), QString("about:blank"));
}

void TestViews::documentStyleApplies()
{
    DocumentView view;
    const QString body
        = "<style>td,p{font-size:12px;}</style><p>请求参数</p><table><tr><td>format</td></tr></table>";
    view.setBodyHtml(body);
    // The body comes back exactly as it was set, not as the HTML that QTextDocument would write
    // out for it.
    QCOMPARE(view.bodyHtml(), body);
    QVERIFY(view.toPlainText().contains("请求参数"));
    QVERIFY(view.toPlainText().contains("format"));
    // The style block must be applied and not appear as text.
    QVERIFY(!view.toPlainText().contains("font-size"));
    const QTextBlock first = view.document()->firstBlock();
    QCOMPARE(first.text(), QString("请求参数"));
    // The paragraph has no size of its own, so 12 can only come from the p rule in the style
    // block.
    QCOMPARE(first.charFormat().font().pixelSize(), 12);
    // With both switches off, QTextBrowser does not follow a clicked link by itself, neither
    // inside the view nor through the desktop.
    QVERIFY(!view.openLinks());
    QVERIFY(!view.openExternalLinks());
}

// The proof is the server's request count, which must still be zero after layout, direct resource
// calls and navigation have each had a chance to fetch something.
void TestViews::documentLoadsNothingRemote()
{
    kivotest::FakeServer server;
    QVERIFY(server.listen());
    const QString base = server.baseUrl();
    DocumentView view;
    view.resize(400, 300);
    view.show();
    view.setBodyHtml("<link rel=\"stylesheet\" href=\"" + base + "/s.css\"><img src=\"" + base
        + "/i.png\"><p><a href=\"" + base + "/page\">link</a></p>");
    // Showing the window makes the view lay out and paint the document, the point at which the
    // image would be wanted.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.loadResource(QTextDocument::ImageResource, QUrl(base + "/i.png")), QVariant());
    QCOMPARE(view.loadResource(QTextDocument::HtmlResource, QUrl(base + "/page")), QVariant());
    // Local files are refused as well, although this one exists and is a valid picture.
    QCOMPARE(view.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(m_dir.filePath("red.png"))),
        QVariant());
    view.setSource(QUrl(base + "/page")); // what a followed link would do
    // Handles what is still queued before the requests are counted.
    QCoreApplication::processEvents();
    QCOMPARE(server.requests().size(), 0);
}

void TestViews::documentAboutBlank()
{
    DocumentView view;
    view.setBodyHtml("<p>x</p>");
    view.navigate("about:blank");
    QCOMPARE(view.bodyHtml(), QString());
    QCOMPARE(view.toPlainText(), QString());
    QCOMPARE(view.address(), QString("about:blank"));
}

// The input is a list of description and pattern pairs separated by bars. A description that
// already shows its own pattern stays as it is; otherwise the pattern is appended in brackets,
// with semicolons turned into spaces.
void TestViews::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("picture dialog") << "gif文件(*.gif)|*.gif|jpg文件(*.jpg)|*.jpg|png文件(*.png)|*.png"
                                    << QStringList { "gif文件(*.gif)", "jpg文件(*.jpg)", "png文件(*.png)" };
    QTest::newRow("description without pattern") << "Pictures|*.png" << QStringList { "Pictures (*.png)" };
    // Brackets alone are not enough: *.* is not the pattern *.txt, so the real one is still added.
    QTest::newRow("description showing another pattern")
        << "All (*.*)|*.txt" << QStringList { "All (*.*) (*.txt)" };
    QTest::newRow("several patterns") << "Pictures|*.png;*.jpg" << QStringList { "Pictures (*.png *.jpg)" };
    QTest::newRow("empty") << "" << QStringList();
    // Without a second half there is no pair, and the entry is dropped.
    QTest::newRow("description without its pattern") << "lonely" << QStringList();
}

void TestViews::nameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(qtNameFilters(filter), expected);
}

// filterIndex counts from 1, so 3 selects the png entry. An index past the end, 9 of 3, falls back
// to the first.
void TestViews::fileDialogSetUp_data()
{
    QTest::addColumn<QString>("initialPath");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<bool>("mustExist");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("selectedFilter");
    QTest::addColumn<QString>("selectedName"); // file name chosen in advance, or ""
    const QString dir = m_dir.path();
    QTest::newRow("folder") << dir << 1 << false << dir << "gif文件(*.gif)"
                            << "";
    QTest::newRow("a file's path") << dir + "/red.png" << 3 << false << dir << "png文件(*.png)"
                                   << "red.png";
    // Even with mustExist set, a missing file still gives its folder and its name to the dialog;
    // the demand shows in the file mode only.
    QTest::newRow("a file that is gone") << dir + "/gone.png" << 2 << true << dir << "jpg文件(*.jpg)"
                                         << "gone.png";
    QTest::newRow("index out of range") << dir << 9 << false << dir << "gif文件(*.gif)"
                                        << "";
}

void TestViews::fileDialogSetUp()
{
    QFETCH(QString, initialPath);
    QFETCH(int, filterIndex);
    QFETCH(bool, mustExist);
    QFETCH(QString, directory);
    QFETCH(QString, selectedFilter);
    QFETCH(QString, selectedName);

    FileDialogOptions options;
    options.title = "选择图片";
    options.initialPath = initialPath;
    options.filter = "gif文件(*.gif)|*.gif|jpg文件(*.jpg)|*.jpg|png文件(*.png)|*.png";
    options.filterIndex = filterIndex;
    options.fileMustExist = mustExist;
    QFileDialog dialog;
    // Sets up a dialog made by the caller, so the result can be inspected without showing it or
    // entering its loop.
    QtUiServices::setUpFileDialog(dialog, options);

    QCOMPARE(dialog.windowTitle(), QString("选择图片"));
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(!dialog.testOption(QFileDialog::ReadOnly));
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog.fileMode(), mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QCOMPARE(dialog.nameFilters().size(), 3);
    QCOMPARE(dialog.selectedNameFilter(), selectedFilter);
    QCOMPARE(dialog.directory().absolutePath(), QDir(directory).absolutePath());
    // fileNameEdit is the object name inside Qt's own dialog; a native dialog has no such child,
    // which is one reason the option above matters.
    auto *nameBox = dialog.findChild<QLineEdit *>("fileNameEdit");
    QVERIFY(nameBox);
    QCOMPARE(nameBox->text(), selectedName);
}

void TestViews::fileDialogAnswer()
{
    QtUiServices services;
    FileDialogOptions options;
    options.title = "选择图片";
    options.initialPath = m_dir.filePath("red.png");
    options.filter = "png文件(*.png)|*.png";

    // A name that does not exist is accepted as typed.
    whenShown<QFileDialog>([](QFileDialog *dialog) {
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        QApplication::setActiveWindow(dialog); // typing happens with the focus in the box
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, "new.png");
        // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // cast opens the way and QFileDialog's version still runs.
        static_cast<QDialog *>(dialog)->accept(); // through the dialog's own accept
    });
    // The typed name is resolved against the folder of initialPath, giving new.png beside red.png.
    // whenShown stands before this line because the call blocks until the dialog ends.
    QCOMPARE(services.getOpenFileName(options), m_dir.filePath("new.png"));

    whenShown<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    // A cancelled dialog answers with an empty string.
    QCOMPARE(services.getOpenFileName(options), QString());
}

// Everything is copied out while the box is open and compared after showMessage returns. The
// button pointers may be dangling by then, so only their number is used.
void TestViews::messageBox()
{
    QtUiServices services;
    QString title, text;
    QList<QAbstractButton *> buttons;
    QMessageBox::StandardButtons standard;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        standard = box->standardButtons();
        buttons = box->buttons();
        box->button(QMessageBox::Ok)->click();
    });
    services.showMessage("保存成功！");
    QCOMPARE(title, QString("微博"));
    QCOMPARE(text, QString("保存成功！"));
    QCOMPARE(standard, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(buttons.size(), 1);
}

void TestViews::outsideBrowser()
{
    UrlCatcher catcher;
    // Takes over http addresses for the whole process, so no real browser starts.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    QtUiServices services;
    services.openInBrowser("http://127.0.0.1:9/auth?oauth_token=a%2Bb&x=1");
    // Undone before the comparisons, since a failing one returns early and would leave the handler
    // pointing at a destroyed catcher.
    QDesktopServices::unsetUrlHandler("http");
    QCOMPARE(catcher.urls.size(), 1);
    // %2B must survive: decoded, it would become a plus sign and the token would differ.
    QCOMPARE(catcher.urls.first().toString(QUrl::FullyEncoded),
        QString("http://127.0.0.1:9/auth?oauth_token=a%2Bb&x=1"));
}

// Four starts need four ends. After three ends the indicator is still busy; the fourth restores
// the cursor, the status bar and keyboard input together.
void TestViews::busyIndicatorNests()
{
    QStatusBar bar;
    BusyIndicator busy(&bar);
    QLineEdit line;
    busy.requestStarted("GET", "http://a/1");
    busy.requestStarted("GET", "http://a/2");
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QCOMPARE(bar.currentMessage(), QString("正在请求 http://a/2"));
    // The query is cut off before the address is displayed, so the tokens in it do not reach the
    // status bar.
    busy.requestStarted("GET", "http://a/3?oauth_token=T&oauth_token_secret=S&oauth_signature=X");
    QCOMPARE(bar.currentMessage(), QString("正在请求 http://a/3"));
    busy.requestStarted("GET", "http://kivo:PASSWORD9@a/4#frag");
    QCOMPARE(bar.currentMessage(), QString("正在请求 http://a/4")); // no user, no password
    busy.requestFinished();
    busy.requestFinished();
    busy.requestFinished();
    QVERIFY(busy.isBusy());
    // Posted and not sent, so the key goes through the event queue, which takes ownership of the
    // event. The box must stay empty while a request runs; the same key arrives once all have
    // ended.
    QCoreApplication::postEvent(&line, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    QCoreApplication::processEvents();
    QCOMPARE(line.text(), QString());
    busy.requestFinished();
    QVERIFY(!busy.isBusy());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(bar.currentMessage(), QString());
    busy.requestFinished(); // one end too many changes nothing
    QVERIFY(!QApplication::overrideCursor());
    QCoreApplication::postEvent(&line, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    QCoreApplication::processEvents();
    QCOMPARE(line.text(), QString("a"));
}

// The tests need widgets, so this main function creates a QApplication, on which whenShown also
// relies through qApp.
QTEST_MAIN(TestViews)
#include "tst_gui_views.moc"
