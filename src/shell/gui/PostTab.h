#pragma once

#include <QObject>

namespace kivo {

class Form_Weibo;

// Handlers of the post tab: counter, picture choice, publishing.
// The controls are built by Form_Weibo; this object finds them by name.
class PostTab : public QObject
{
    Q_OBJECT
public:
    explicit PostTab(Form_Weibo *window);

    // Sets Label_remind from the length of Text_C; also run once while opening.
    void updateCounter();

private:
    Form_Weibo *m_window;
};

} // namespace kivo
