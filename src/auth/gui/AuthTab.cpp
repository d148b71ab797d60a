#include "auth/gui/AuthTab.h"

#include "shell/gui/Form_Weibo.h"

namespace kivo {

AuthTab::AuthTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
}

} // namespace kivo
