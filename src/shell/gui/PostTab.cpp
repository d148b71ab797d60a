#include "shell/gui/PostTab.h"

#include "auth/Module_Comfun.h"
#include "platform/Dictionary.h"
#include "platform/UiServices.h"
#include "platform/gui/PictureView.h"
#include "shell/Module_ini.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

template <typename T> T *control(QObject *window, const QString &name)
{
    T *found = window->findChild<T *>(name);
    if (!found)
        throw std::runtime_error("control missing: " + name.toStdString());
    return found;
}

QString boxText(QObject *box)
{
    if (auto *line = qobject_cast<QLineEdit *>(box))
        return line->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        return plain->toPlainText();
    if (auto *rich = qobject_cast<QTextEdit *>(box))
        return rich->toPlainText();
    return {};
}

void setBoxText(QObject *box, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(box))
        line->setText(text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        plain->setPlainText(text);
    else if (auto *rich = qobject_cast<QTextEdit *>(box))
        rich->setPlainText(text);
}

QTextDocument *boxDocument(QObject *box)
{
    if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        return plain->document();
    if (auto *rich = qobject_cast<QTextEdit *>(box))
        return rich->document();
    return nullptr;
}

void setBoxCursor(QObject *box, const QTextCursor &cursor)
{
    if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        plain->setTextCursor(cursor);
    else if (auto *rich = qobject_cast<QTextEdit *>(box))
        rich->setTextCursor(cursor);
}

// The program directory as the window took it while opening: the settings
// file lives there.
QString programDir()
{
    const QString settingsFile = iniPath();
    return settingsFile.isEmpty() ? AppDir() : QFileInfo(settingsFile).absolutePath();
}

} // namespace

PostTab::PostTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
    m_text = control<QWidget>(window, u"Text_C"_s);
    m_acceptedText = boxText(m_text);
    if (auto *line = qobject_cast<QLineEdit *>(m_text)) {
        line->setMaxLength(maxLength);
        connect(line, &QLineEdit::textChanged, this, &PostTab::onTextChanged);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(m_text)) {
        connect(plain, &QPlainTextEdit::textChanged, this, &PostTab::onTextChanged);
    } else if (auto *rich = qobject_cast<QTextEdit *>(m_text)) {
        connect(rich, &QTextEdit::textChanged, this, &PostTab::onTextChanged);
    }
    connect(control<QAbstractButton>(window, u"Cmd_Sel"_s), &QAbstractButton::clicked, this,
        &PostTab::onSelectClicked);
    connect(control<QAbstractButton>(window, u"Cmd_Publish"_s), &QAbstractButton::clicked, this,
        &PostTab::onPublishClicked);
}

void PostTab::updateCounter()
{
    const qsizetype remaining = maxLength - boxText(m_text).size();
    control<QLabel>(m_window, u"Label_remind"_s)
        ->setText(fillTemplate(u"还可以输入{0}字"_s, { { u"{0}"_s, QString::number(remaining) } }));
}

QString PostTab::escapeFormText(const QString &text)
{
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
    const QString now = boxText(m_text);
    if (now.size() <= maxLength) {
        m_acceptedText = now;
        return;
    }
    const QString &old = m_acceptedText;
    const qsizetype common = std::min(old.size(), now.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == now[prefix])
        ++prefix;
    if (prefix > 0 && now[prefix - 1].isHighSurrogate())
        --prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    if (suffix > 0 && now[now.size() - suffix].isLowSurrogate())
        --suffix;

    qsizetype cutEnd = now.size() - suffix;
    qsizetype cutStart = cutEnd - (now.size() - maxLength);
    if (cutStart < prefix) { // the text was too long already: keep its start
        cutStart = maxLength;
        cutEnd = now.size();
    }
    if (cutStart > 0 && now[cutStart - 1].isHighSurrogate() && now[cutStart].isLowSurrogate())
        --cutStart;

    QString kept = now.left(cutStart) + now.mid(cutEnd);
    m_enforcing = true;
    if (QTextDocument *document = boxDocument(m_text)) {
        QTextCursor cursor(document);
        cursor.setPosition(int(cutStart));
        cursor.setPosition(int(cutEnd), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (boxText(m_text) != kept) { // positions did not map onto the plain text
            setBoxText(m_text, kept);
            cursor = QTextCursor(document);
        }
        cursor.setPosition(int(std::min<qsizetype>(cutStart, document->characterCount() - 1)));
        setBoxCursor(m_text, cursor);
    } else {
        setBoxText(m_text, kept);
    }
    m_enforcing = false;
    m_acceptedText = boxText(m_text);
}

void PostTab::onSelectClicked()
{
    m_window->runHandler([&] {
        FileDialogOptions options;
        options.initialPath = GetIniValue(settingsSection(), u"customPicPATH"_s, programDir());
        options.title = u"选择图片"_s;
        options.fileName = QString();
        options.filter = u"gif文件(*.gif)|*.gif|jpg文件(*.jpg)|*.jpg|png文件(*.png)|*.png"_s;
        options.filterIndex = 1;
        options.fileMustExist = false;
        const QString path = ui().getOpenFileName(options);
        if (path.isEmpty())
            return;
        SetIniValue(settingsSection(), u"customPicPATH"_s, path);
        setBoxText(control<QObject>(m_window, u"Text_PicLocation"_s), path);
        const qsizetype dot = path.lastIndexOf(u'.');
        setBoxText(control<QObject>(m_window, u"Text_PicType"_s), dot < 0 ? path : path.mid(dot + 1));
        control<PictureView>(m_window, u"Web"_s)->navigate(path);
    });
}

void PostTab::onPublishClicked()
{
    m_window->runHandler([&] {
        const bool withPicture = control<QAbstractButton>(m_window, u"Check_pic"_s)->isChecked();
        QString content = boxText(m_text);
        Dictionary param;
        if (withPicture) {
            param.add(u"pic"_s,
                u"pic|"_s + boxText(control<QObject>(m_window, u"Text_PicType"_s)) + u'|'
                    + boxText(control<QObject>(m_window, u"Text_PicLocation"_s)));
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
        setBoxText(control<QObject>(m_window, u"Text_R"_s), answer);
    });
}

} // namespace kivo
