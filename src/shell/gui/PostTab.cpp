#include "shell/gui/PostTab.h"

#include "shell/gui/Form_Weibo.h"

namespace kivo {

PostTab::PostTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
}

} // namespace kivo

namespace kivo {

void PostTab::updateCounter()
{
}

} // namespace kivo
