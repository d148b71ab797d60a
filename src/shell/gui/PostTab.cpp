/*
 * Ties the post tab's text box and its two buttons to their handlers, and sends the post through
 * the window's client. A text change first passes the length limit and then refreshes the counter,
 * so the label counts the text as it stands after a cut. The last accepted text is kept between
 * changes, because the next change is found by comparing against it. Choosing a picture fills the
 * location and type boxes, and publishing reads those boxes again at the click.
 */
#include "shell/gui/PostTab.h"

#include "auth/Module_Comfun.h"
#include "platform/Dictionary.h"
#include "platform/UiServices.h"
#include "platform/gui/PictureView.h"
#include "platform/gui/RawTextBox.h"
#include "shell/Module_ini.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace kivo {

// m_acceptedText is read through m_text, so the class must keep declaring m_text first: members
// are initialised in declaration order.
PostTab::PostTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
    , m_text(window->control<QPlainTextEdit>(u"Text_C"_s))
    , m_acceptedText(m_text->toPlainText())
{
    connect(m_text, &QPlainTextEdit::textChanged, this, &PostTab::onTextChanged);
    connect(window->control<QAbstractButton>(u"Cmd_Sel"_s), &QAbstractButton::clicked, this,
        &PostTab::onSelectClicked);
    connect(window->control<QAbstractButton>(u"Cmd_Publish"_s), &QAbstractButton::clicked, this,
        &PostTab::onPublishClicked);
}

// size() counts UTF-16 units, as the limit does, so an emoji outside the basic plane uses up two
// of the 139.
void PostTab::updateCounter()
{
    const qsizetype remaining = maxLength - m_text->toPlainText().size();
    m_window->control<QLabel>(u"Label_remind"_s)
        ->setText(fillTemplate(u"还可以输入{0}字"_s, { { u"{0}"_s, QString::number(remaining) } }));
}

QString PostTab::escapeFormText(const QString &text)
{
    // For example "a+b&50%" becomes "a%2Bb%2650%25".
    QString escaped = text;
    escaped.replace(u'%', u"%25"_s); // first, so the escapes below stay intact
    escaped.replace(u'&', u"%26"_s);
    escaped.replace(u'+', u"%2B"_s);
    return escaped;
}

void PostTab::onTextChanged()
{
    if (m_enforcing)
        return;
    m_window->runHandler([&] {
        enforceLimit();
        updateCounter();
    });
}

// A paste or a keystroke into a full box keeps only what fits: the excess is
// cut from the end of the inserted text, never from what was there before,
// and never between the two halves of a surrogate pair.
void PostTab::enforceLimit()
{
    const QString now = m_text->toPlainText();
    if (now.size() <= maxLength) {
        m_acceptedText = now;
        return;
    }
    // The inserted run is what lies between the parts the old and the new
    // text share at their start and at their end.
    const QString &old = m_acceptedText;
    // Bounding both scans by the shorter text keeps the indexes valid, and taking prefix off the
    // suffix's bound stops the two parts overlapping when the inserted text repeats its
    // neighbours.
    const qsizetype common = std::min(old.size(), now.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == now[prefix])
        ++prefix;
    // Two different emoji can share their first half; stepping back counts the whole pair as
    // changed. The suffix does the same for a shared second half.
    if (prefix > 0 && now[prefix - 1].isHighSurrogate())
        --prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    if (suffix > 0 && now[now.size() - suffix].isLowSurrogate())
        --suffix;

    qsizetype cutEnd = now.size() - suffix;
    // With 137 units in the box and 5 pasted at position 10, now has 142, prefix is 10 and suffix
    // 127. cutEnd is 15 and cutStart 12, so 2 of the 5 pasted units stay and the total is 139.
    qsizetype cutStart = cutEnd - (now.size() - maxLength);
    if (cutStart < prefix) { // the text was too long already: keep its start
        cutStart = maxLength;
        cutEnd = now.size();
    }
    // The cut would part a pair here, so its first half goes too and the text ends up one unit
    // below the limit.
    if (cutStart > 0 && now[cutStart - 1].isHighSurrogate() && now[cutStart].isLowSurrogate())
        --cutStart;

    // Removing the text emits textChanged at once, and the flag makes that nested call return
    // early. The outer onTextChanged still updates the counter afterwards.
    m_enforcing = true;
    QTextCursor cursor(m_text->document());
    cursor.setPosition(int(cutStart));
    cursor.setPosition(int(cutEnd), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_text->setTextCursor(cursor);
    m_enforcing = false;
    m_acceptedText = m_text->toPlainText();
}

void PostTab::onSelectClicked()
{
    m_window->runHandler([&] {
        FileDialogOptions options;
        options.initialPath = GetIniValue(settingsSection(), u"customPicPATH"_s, AppDir());
        options.title = u"选择图片"_s;
        options.fileName = QString();
        options.filter = u"gif文件(*.gif)|*.gif|jpg文件(*.jpg)|*.jpg|png文件(*.png)|*.png"_s;
        options.filterIndex = 1;
        options.fileMustExist = false;
        const QString path = ui().getOpenFileName(options);
        // Cancelling leaves the stored path, both boxes and the preview as they were.
        if (path.isEmpty())
            return;
        SetIniValue(settingsSection(), u"customPicPATH"_s, path);
        m_window->control<QLineEdit>(u"Text_PicLocation"_s)->setText(path);
        const qsizetype dot = path.lastIndexOf(u'.');
        m_window->control<QLineEdit>(u"Text_PicType"_s)->setText(dot < 0 ? path : path.mid(dot + 1));
        m_window->control<PictureView>(u"Web"_s)->navigate(path);
    });
}

void PostTab::onPublishClicked()
{
    m_window->runHandler([&] {
        const bool withPicture = m_window->control<QAbstractButton>(u"Check_pic"_s)->isChecked();
        QString content = m_text->toPlainText();
        Dictionary param;
        // The two routes need different content: only the plain post goes through escapeFormText,
        // while the picture post carries a value such as "pic|jpg|/tmp/a.jpg" next to the words.
        if (withPicture) {
            param.add(u"pic"_s,
                u"pic|"_s + m_window->control<QLineEdit>(u"Text_PicType"_s)->text() + u'|'
                    + m_window->control<QLineEdit>(u"Text_PicLocation"_s)->text());
            // The uploader reads a value with "|" as an item; keep the words as text.
            if (content.contains(u'|'))
                content = u"txt|raw|"_s + content;
        } else {
            content = escapeFormText(content);
        }
        param.add(u"format"_s, u"json"_s);
        param.add(u"content"_s, content);
        param.add(u"clientip"_s, QString());
        param.add(u"jing"_s, QString());
        param.add(u"wei"_s, QString());
        param.add(u"syncflag"_s, u"1"_s);

        clsKivo &client = m_window->client();
        const QString answer = withPicture ? client.Postpic(u"t/add_pic"_s, &param, true)
                                           : client.httpPost(u"t/add"_s, &param, true);
        m_window->control<RawTextBox>(u"Text_R"_s)->setRawText(answer);
    });
}

} // namespace kivo
