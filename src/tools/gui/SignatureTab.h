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

private:
    Form_Weibo *m_window;
};

} // namespace kivo
