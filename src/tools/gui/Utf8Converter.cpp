// SPDX-License-Identifier: MIT
#include "tools/gui/Utf8Converter.h"

#include "modules/Module_utf8.h"
#include "platform/gui/Controls.h"
#include "platform/system/HandlerRunner.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace kivo {

Utf8Converter::Utf8Converter(HandlerRunner &runner, QWidget *parent)
    : QGroupBox(u"UTF-8转化"_s, parent)
    , m_runner(runner)
{
    named(this, "Frame4");
    setAccessibleName(title());
    auto *grid = new QGridLayout(this);
    m_textUtf8 = makeLineBox(this, "Text_utf8");
    m_textUtf8encode = makeLineBox(this, "Text_utf8encode");
    m_cmdUtf8Encode = makeButton(this, "Cmd_utf8Encode", u"转换"_s, u"转换为 UTF-8 编码"_s);
    m_cmdUtf8Decode = makeButton(this, "Cmd_utf8Decode", u"反转"_s, u"从 UTF-8 编码转回"_s);
    grid->addWidget(makeLabelFor(this, "Label2", u"原"_s, m_textUtf8), 0, 0);
    grid->addWidget(m_textUtf8, 0, 1);
    grid->addWidget(makeLabelFor(this, "Label3", u"转"_s, m_textUtf8encode), 1, 0);
    grid->addWidget(m_textUtf8encode, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_cmdUtf8Encode);
    buttons->addWidget(m_cmdUtf8Decode);
    grid->addLayout(buttons, 2, 0, 1, 2);

    connect(m_cmdUtf8Encode, &QPushButton::clicked, this, &Utf8Converter::Cmd_utf8Encode_Click);
    connect(m_cmdUtf8Decode, &QPushButton::clicked, this, &Utf8Converter::Cmd_utf8Decode_Click);
}

QWidget *Utf8Converter::firstInFocusOrder() const
{
    return m_textUtf8;
}

QWidget *Utf8Converter::lastInFocusOrder() const
{
    // Has to change if the button row does: decode is last because it is added after encode.
    return m_cmdUtf8Decode;
}

void Utf8Converter::Cmd_utf8Encode_Click()
{
    m_runner.runHandler([&] { m_textUtf8encode->setText(Utf8UrlEncode(m_textUtf8->text())); });
}

// Decoding also reads the first box and overwrites the second, so an encoded result must be copied
// up before it can be turned back.
void Utf8Converter::Cmd_utf8Decode_Click()
{
    m_runner.runHandler([&] { m_textUtf8encode->setText(Utf8UrlDecode(m_textUtf8->text())); });
}

} // namespace kivo
