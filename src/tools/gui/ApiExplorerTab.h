#pragma once

#include <QObject>

namespace kivo {

class Form_Weibo;

// Handlers of the API explorer: list file, parameter form, documentation, test call.
// The controls are built by Form_Weibo; this object finds them by name.
class ApiExplorerTab : public QObject
{
    Q_OBJECT
public:
    explicit ApiExplorerTab(Form_Weibo *window);

private:
    Form_Weibo *m_window;
};

} // namespace kivo
