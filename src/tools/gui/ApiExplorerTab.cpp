#include "tools/gui/ApiExplorerTab.h"

#include "shell/gui/Form_Weibo.h"

namespace kivo {

ApiExplorerTab::ApiExplorerTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
}

} // namespace kivo
