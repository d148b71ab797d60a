#include "tools/gui/SignatureTab.h"

#include "shell/gui/Form_Weibo.h"

namespace kivo {

SignatureTab::SignatureTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
}

} // namespace kivo
