// SPDX-License-Identifier: MIT
#include "client/gui/PostTab.h"

#include "client/PostText.h"
#include "client/SettingsBinding.h"
#include "client/clsKivo.h"
#include "platform/Dictionary.h"
#include "platform/HandlerRunner.h"
#include "platform/UiServices.h"
#include "platform/gui/Controls.h"
#include "platform/gui/PictureView.h"
#include "platform/gui/RawTextBox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

// Provides the tab for writing a post, choosing a picture and reading the answer. Edits pass
// through Text_C_Change, which cuts the text to kMaxLength and then refreshes the counter, with
// m_acceptedText as the last text that was let through. The button and Ctrl+Enter both end in
// Cmd_Publish_Click, which hands the current contents of the controls to publishPost and shows
// what it returns. The handlers do their work inside m_runner.
PostTab::PostTab(clsKivo &client, HandlerRunner &runner, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_runner(runner)
{
    buildControls();
    // Taken before textChanged is connected, so the first edit already has a text to be compared
    // with.
    m_acceptedText = m_textC->toPlainText();
    connect(m_textC, &QPlainTextEdit::textChanged, this, &PostTab::Text_C_Change);
    connect(m_cmdSel, &QPushButton::clicked, this, &PostTab::Cmd_Sel_Click);
    connect(m_cmdPublish, &QPushButton::clicked, this, &PostTab::Cmd_Publish_Click);
    m_textC->installEventFilter(this);
}

void PostTab::buildControls()
{
    auto *tabLayout = new QVBoxLayout(this);

    m_frame1 = makeFrame(this, "Frame1", u"发微博"_s);
    auto *grid = new QGridLayout(m_frame1);
    m_textC = new QPlainTextEdit(m_frame1);
    setUpMultiLineBox(m_textC, "Text_C", ScrollBars::AsNeeded);
    m_textC->setAccessibleName(u"发微博"_s);
    m_textC->setMinimumHeight(110);
    m_textC->setMaximumHeight(160);
    m_labelRemind = makeLabel(m_frame1, "Label_remind", u"还可以输入{0}字"_s);
    m_checkPic = named(new QCheckBox(u"配图"_s, m_frame1), "Check_pic");
    m_checkPic->setAccessibleName(u"配图"_s);
    m_textPicLocation = makeLineBox(m_frame1, "Text_PicLocation");
    m_cmdSel = makeButton(m_frame1, "Cmd_Sel", u"..."_s);
    m_cmdSel->setAccessibleDescription(u"选择图片"_s); // "..." says little when read aloud
    m_textPicType = makeLineBox(m_frame1, "Text_PicType");
    m_textPicType->setMaximumWidth(120);
    m_cmdPublish = makeButton(m_frame1, "Cmd_Publish", u"发布"_s);
    m_web = named(new PictureView(m_frame1), "Web");
    m_web->setAccessibleName(u"图片预览"_s);
    m_web->setFixedSize(280, 200);
    m_web->setFrameShape(QFrame::StyledPanel);

    grid->addWidget(m_textC, 0, 0, 1, 4);
    grid->addWidget(m_labelRemind, 1, 0, 1, 4);
    grid->addWidget(m_checkPic, 2, 0);
    grid->addWidget(makeLabelFor(m_frame1, "Label6", u"图片"_s, m_textPicLocation), 2, 1);
    grid->addWidget(m_textPicLocation, 2, 2);
    grid->addWidget(m_cmdSel, 2, 3);
    grid->addWidget(makeLabelFor(m_frame1, "Label7", u"类型"_s, m_textPicType), 3, 1);
    grid->addWidget(m_textPicType, 3, 2, Qt::AlignLeft);
    grid->addWidget(m_cmdPublish, 3, 3);
    // The preview spans all four rows beside the controls. Its size is fixed, so column 2 with the
    // path box takes the spare width.
    grid->addWidget(m_web, 0, 4, 4, 1);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(4, 0);

    m_frame3 = makeFrame(this, "Frame3", u"结果"_s);
    auto *resultLayout = new QVBoxLayout(m_frame3);
    m_textR = new RawTextBox(m_frame3);
    setUpMultiLineBox(m_textR, "Text_R", ScrollBars::Both);
    m_textR->setAccessibleName(u"结果"_s);
    resultLayout->addWidget(m_textR);

    tabLayout->addWidget(m_frame1);
    tabLayout->addWidget(m_frame3, 1);

    // As the screen reads: the text, then the picture row, then the type row.
    setTabOrder(m_textC, m_checkPic);
    setTabOrder(m_checkPic, m_textPicLocation);
    setTabOrder(m_textPicLocation, m_cmdSel);
    setTabOrder(m_cmdSel, m_textPicType);
    setTabOrder(m_textPicType, m_cmdPublish);
    setTabOrder(m_cmdPublish, m_textR);
}

bool PostTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_textC && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the number pad carries KeypadModifier, so that flag is masked out before the
        // comparison. Ctrl+Shift+Enter does not match and goes on to the text box.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            Cmd_Publish_Click();
            // Returning true keeps the key from reaching the text box as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PostTab::updateCounter()
{
    // The size counts UTF-16 units, so a character outside the basic plane, such as most emoji,
    // uses up two.
    const qsizetype remaining = kMaxLength - m_textC->toPlainText().size();
    m_labelRemind->setText(fillTemplate(u"还可以输入{0}字"_s, { { u"{0}"_s, QString::number(remaining) } }));
    m_labelRemind->setAccessibleName(m_labelRemind->text());
}

void PostTab::Text_C_Change()
{
    // Removing the excess in enforceLimit emits textChanged again. That nested call must do
    // nothing; the outer one goes on to update the counter.
    if (m_enforcing)
        return;
    m_runner.runHandler([&] {
        // The cut comes first so that the counter reads the final text.
        enforceLimit();
        updateCounter();
    });
}

// A paste or a keystroke into a full box keeps only what fits: the excess is
// cut from the end of the inserted text, never from what was there before,
// and never between the two halves of a surrogate pair.
void PostTab::enforceLimit()
{
    const QString now = m_textC->toPlainText();
    if (now.size() <= kMaxLength) {
        // A text that fits becomes the baseline for finding what the next edit inserted.
        m_acceptedText = now;
        return;
    }
    // The inserted run is what lies between the parts the old and the new
    // text share at their start and at their end.
    const QString &old = m_acceptedText;
    const qsizetype common = std::min(old.size(), now.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == now[prefix])
        ++prefix;
    // Two different pairs can share their high half. Stepping back puts the whole pair in the
    // inserted run.
    if (prefix > 0 && now[prefix - 1].isHighSurrogate())
        --prefix;
    qsizetype suffix = 0;
    // The bound keeps the suffix from overlapping the prefix. Going from "aa" to "aaa", the prefix
    // takes 2 and the suffix 0, leaving one inserted character.
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    // The same care at the other end: a suffix starting with a low half gives it back to the
    // inserted run.
    if (suffix > 0 && now[now.size() - suffix].isLowSurrogate())
        --suffix;

    qsizetype cutEnd = now.size() - suffix;
    // With a limit of 10, pasting 5 characters at position 3 of an 8-character text gives 13,
    // prefix 3 and suffix 5. The cut runs from 5 to 8, so 2 pasted characters stay and the old
    // text survives.
    qsizetype cutStart = cutEnd - (now.size() - kMaxLength);
    if (cutStart < prefix) { // the text was too long already: keep its start
        cutStart = kMaxLength;
        cutEnd = now.size();
    }
    // Moving back one unit removes the whole pair, which can leave the text one unit below the
    // limit.
    if (cutStart > 0 && now[cutStart - 1].isHighSurrogate() && now[cutStart].isLowSurrogate())
        --cutStart;

    m_enforcing = true;
    QTextCursor cursor(m_textC->document());
    // Cursor positions count UTF-16 units as QString indexes do, so the offsets fit without
    // conversion.
    cursor.setPosition(int(cutStart));
    cursor.setPosition(int(cutEnd), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Puts the caret where the cut was made, after the part of the insertion that was kept.
    m_textC->setTextCursor(cursor);
    m_enforcing = false;
    m_acceptedText = m_textC->toPlainText();
}

void PostTab::Cmd_Sel_Click()
{
    m_runner.runHandler([&] {
        FileDialogOptions options;
        options.initialPath = customPicPath();
        options.title = u"选择图片"_s;
        options.fileName = QString();
        options.filter = u"gif文件(*.gif)|*.gif|jpg文件(*.jpg)|*.jpg|png文件(*.png)|*.png"_s;
        options.filterIndex = 1;
        options.fileMustExist = false;
        const QString path = ui().getOpenFileName(options);
        // An empty path means nothing was chosen, so the earlier picture, type and preview stay.
        if (path.isEmpty())
            return;
        // The result is held until the controls are filled, so the message about a failed save
        // comes after the new picture is in place.
        const UnsavedSettings unsaved = setCustomPicPath(path);
        m_textPicLocation->setText(path);
        m_textPicType->setText(pictureType(path));
        m_web->navigate(path);
        // The choice itself stands; only remembering it failed.
        if (!unsaved.isEmpty())
            ui().showMessage(unsavedSettingsMessage(unsaved));
    });
}

void PostTab::Cmd_Publish_Click()
{
    m_runner.runHandler([&] {
        m_textR->setRawText(publishPost(m_client, m_textC->toPlainText(), m_checkPic->isChecked(),
            m_textPicType->text(), m_textPicLocation->text()));
    });
}

} // namespace kivo
