// Qt's own texts in the window's language: message box buttons, the context
// menu of a text box, the file dialog.
#include "platform/gui/QtTranslation.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The slots run in the order declared here. initTestCase installs the translation on the
// application once, and the three tests after it depend on that.
class TestTranslation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void messageBoxButtons();
    void textBoxContextMenu();
    void fileDialog();
};

void TestTranslation::initTestCase()
{
    // English before: the texts below come from the translation, not the build.
    QMessageBox before;
    // This box gets its button before any translation is installed, so it shows Qt's built-in
    // text.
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
    // createStandardContextMenu hands the menu over to the caller, so the unique_ptr deletes it.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    // An action's text can carry its shortcut behind a tab, as in "撤消(&U)\tCtrl+Z". Only the part
    // before the tab is kept, so key bindings do not matter.
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts.append(action->text().section(u'\t', 0, 0));
    QVERIFY2(texts.contains("撤消(&U)"), qPrintable(texts.join(", ")));
    QVERIFY2(texts.contains("粘贴(&P)"), qPrintable(texts.join(", ")));
}

void TestTranslation::fileDialog()
{
    QFileDialog dialog;
    // A native dialog has no Qt child widgets. With this option Qt builds its own, and findChild
    // can look up the label by object name.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const auto *lookIn = dialog.findChild<QLabel *>("lookInLabel");
    QVERIFY(lookIn);
    QCOMPARE(lookIn->text(), QString("查找范围："));
}

QTEST_MAIN(TestTranslation)
#include "tst_gui_translation.moc"
