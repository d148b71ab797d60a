#include "tools/gui/SignatureTab.h"

#include "auth/Module_Comfun.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/Module_utf8.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

QString textOf(const QWidget *box)
{
    if (auto *line = qobject_cast<const QLineEdit *>(box))
        return line->text();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(box))
        return plain->toPlainText();
    if (auto *rich = qobject_cast<const QTextEdit *>(box))
        return rich->toPlainText();
    return QString();
}

void setTextOf(QWidget *box, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(box))
        line->setText(text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        plain->setPlainText(text);
    else if (auto *rich = qobject_cast<QTextEdit *>(box))
        rich->setPlainText(text);
}

} // namespace

SignatureTab::SignatureTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
    auto connectButton = [this](const char *name, void (SignatureTab::*handler)()) {
        if (auto *button = m_window->findChild<QAbstractButton *>(QLatin1String(name)))
            connect(button, &QAbstractButton::clicked, this, handler);
    };
    connectButton("Cmd_GetSinnature", &SignatureTab::Cmd_GetSinnature_Click);
    connectButton("Cmd_utf8Encode", &SignatureTab::Cmd_utf8Encode_Click);
    connectButton("Cmd_utf8Decode", &SignatureTab::Cmd_utf8Decode_Click);
}

void SignatureTab::Cmd_GetSinnature_Click()
{
    m_window->runHandler([&] {
        auto box = [this](const QString &name) { return m_window->findChild<QWidget *>(name); };
        const QString url = textOf(box(u"Text_Url"_s));
        const QString param = textOf(box(u"Text_Param"_s));
        const QString appKey = textOf(box(u"Text_Appkey"_s));
        const QString secret = textOf(box(u"Text_secret"_s));

        // Only GET requests are signed here; nonce and timestamp count only as
        // far as they are written into the parameter text.
        const QString base = m_window->client().signatureBaseString(u"GET"_s, url, param);
        const QString key = appKey + u"&"_s + secret;

        const QString signature = HmacSha1Base64(key, base);
        setTextOf(box(u"Text_signature"_s), signature);
    });
}

void SignatureTab::Cmd_utf8Encode_Click()
{
    m_window->runHandler([&] {
        const QString encoded = Utf8UrlEncode(textOf(m_window->findChild<QWidget *>(u"Text_utf8"_s)));
        setTextOf(m_window->findChild<QWidget *>(u"Text_utf8encode"_s), encoded);
    });
}

void SignatureTab::Cmd_utf8Decode_Click()
{
    m_window->runHandler([&] {
        const QString decoded = Utf8UrlDecode(textOf(m_window->findChild<QWidget *>(u"Text_utf8"_s)));
        setTextOf(m_window->findChild<QWidget *>(u"Text_utf8encode"_s), decoded);
    });
}

} // namespace kivo
