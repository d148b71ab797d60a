#pragma once

#include <QObject>

namespace kivo {

class Form_Weibo;

// Handlers of the signature calculator and UTF-8 converter.
// The controls are built by Form_Weibo; this object finds them by name.
class SignatureTab : public QObject
{
    Q_OBJECT
public:
    explicit SignatureTab(Form_Weibo *window);

    // The Click handlers; the buttons call them.
    void Cmd_GetSinnature_Click();
    void Cmd_utf8Encode_Click();
    void Cmd_utf8Decode_Click();

private:
    Form_Weibo *m_window;
};

} // namespace kivo
