// SPDX-License-Identifier: MIT
#include "platform/gui/DocumentView.h"

using namespace Qt::StringLiterals;

namespace kivo {

DocumentView::DocumentView(QWidget *parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    navigate(u"about:blank"_s);
}

void DocumentView::navigate(const QString &address)
{
    m_address = address;
    m_body.clear();
    clear();
}

void DocumentView::setBodyHtml(const QString &html)
{
    m_body = html;
    setHtml(u"<html><body>"_s + html + u"</body></html>"_s);
}

// The fragments come from remote pages; anything they refer to stays unloaded.
QVariant DocumentView::loadResource(int, const QUrl &)
{
    return {};
}

} // namespace kivo
