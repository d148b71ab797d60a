// SPDX-License-Identifier: MIT
#include "platform/gui/BusyIndicator.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QStatusBar>

using namespace Qt::StringLiterals;

namespace kivo {

// Shows a wait cursor and a status message while requests run, and filters the whole application's
// events so that user input is held back meanwhile. A depth counter pairs each start with a
// finish: nested requests share one cursor and one filter, which go away when the outermost
// request finishes.
BusyIndicator::BusyIndicator(QStatusBar *statusBar, QObject *parent)
    : QObject(parent)
    , m_statusBar(statusBar)
{
}

BusyIndicator::~BusyIndicator()
{
    // Forcing the depth to 1 lets a single end() reach zero however deep the nesting, so the
    // override cursor does not outlive this object.
    if (m_depth > 0) {
        m_depth = 1;
        end();
    }
}

void BusyIndicator::requestStarted(const QString &, const QString &url)
{
    if (m_depth++ == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        qApp->installEventFilter(this);
    }
    // Tokens, secrets and signatures travel in the query: the status shows
    // where the request goes, never what it carries.
    if (m_statusBar)
        m_statusBar->showMessage(u"正在请求 "_s + shownAddress(url));
}

void BusyIndicator::requestFinished()
{
    // A finish without a start is ignored; it would otherwise pop a cursor override pushed
    // elsewhere.
    if (m_depth > 0)
        end();
}

void BusyIndicator::end()
{
    // From depth 2, the first call leaves 1 and returns; the second reaches 0 and cleans up.
    if (--m_depth > 0)
        return;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    if (m_statusBar)
        m_statusBar->clearMessage();
}

bool BusyIndicator::isUserInput(int eventType)
{
    // Paint and timer events fall to the default, so windows keep redrawing during a request.
    switch (eventType) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool BusyIndicator::eventFilter(QObject *watched, QEvent *event)
{
    if (m_depth > 0 && isUserInput(event->type())) {
        const auto *widget = qobject_cast<QWidget *>(watched);
        // isAncestorOf() is false for the widget itself, hence the separate equality test.
        if (m_allowed && widget && (widget == m_allowed || m_allowed->isAncestorOf(widget)))
            return QObject::eventFilter(watched, event);
        // Reacting to the press alone keeps the matching release from running the callback again.
        if (event->type() == QEvent::KeyPress && m_onEscape
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            m_onEscape();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kivo
