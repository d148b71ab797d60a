// SPDX-License-Identifier: MIT
#include "platform/gui/BusyIndicator.h"

#include "platform/http/WireAddress.h"
#include "platform/system/Clock.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Shows that a request is running and holds back user input until it ends. requestStarted and
// requestFinished keep a nesting count in m_depth. The outermost start sets the wait cursor,
// installs an application-wide event filter and starts the timer, and end() undoes all three when
// the count returns to zero. While the count is above zero, the filter swallows input except for
// the permitted widget and a shown cancel button, and the timer refreshes the elapsed seconds in
// the status bar.
constexpr qint64 kShowAfterMs = 1000;
// Shorter than the one-second step of the text, so a new second appears at most about a quarter
// second late while the event loop runs.
constexpr int kSecondsTickMs = 250;

bool isMouseButton(int type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseButtonDblClick;
}

// The widget a mouse event that arrived at a window goes to.
QWidget *mouseTarget(QWindow *window, const QMouseEvent *event)
{
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget *top : tops) {
        if (top->windowHandle() != window)
            continue;
        QWidget *child = top->childAt(event->position().toPoint());
        return child ? child : top;
    }
    return nullptr;
}

bool within(const QWidget *widget, const QWidget *allowed)
{
    return allowed && widget && (widget == allowed || allowed->isAncestorOf(widget));
}

} // namespace

BusyIndicator::BusyIndicator(QStatusBar *statusBar, QObject *parent)
    : QObject(parent)
    , m_statusBar(statusBar)
{
    m_seconds = new QTimer(this);
    m_seconds->setInterval(kSecondsTickMs);
    connect(m_seconds, &QTimer::timeout, this, &BusyIndicator::showSeconds);
    if (!m_statusBar)
        return;
    m_cancel = new QPushButton(u"取消"_s, m_statusBar);
    m_cancel->setObjectName(u"requestCancel"_s);
    m_cancel->setAccessibleName(u"取消正在进行的请求"_s);
    m_cancel->setToolTip(u"取消正在进行的请求 (Esc)"_s);
    m_cancel->setFocusPolicy(Qt::NoFocus); // Esc cancels; focus stays where the user was
    m_statusBar->addPermanentWidget(m_cancel);
    m_cancel->hide();
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_depth > 0 && m_onCancel)
            m_onCancel();
    });
}

BusyIndicator::~BusyIndicator()
{
    // However deep the nesting, setting the depth to 1 makes a single end() undo everything;
    // otherwise the application would keep the wait cursor.
    if (m_depth > 0) {
        m_depth = 1;
        end();
    }
}

void BusyIndicator::requestStarted(const QString &, const QString &url)
{
    // Qt stacks override cursors, so only the outermost start may push one, matching the single
    // restore in end(). A nested start keeps the original start time.
    if (m_depth++ == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        qApp->installEventFilter(this);
        m_startedMs = Clock::msecsSinceEpoch();
        m_pressAllowed = false;
        m_seconds->start();
        if (m_onStarted)
            m_onStarted();
    }
    m_url = url;
    // Tokens, secrets and signatures travel in the query: the status shows
    // where the request goes, never what it carries.
    if (m_statusBar)
        m_statusBar->showMessage(u"正在请求 "_s + shownAddress(url));
    // Returns early for a fresh request, but a nested one starting after the first second gets the
    // seconds text at once.
    showSeconds();
}

void BusyIndicator::requestFinished()
{
    if (m_depth > 0)
        end();
}

void BusyIndicator::end()
{
    if (--m_depth > 0)
        return;
    m_seconds->stop();
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    if (m_cancel)
        m_cancel->hide();
    if (m_statusBar) {
        if (m_doneText.isEmpty())
            m_statusBar->clearMessage();
        else
            m_statusBar->showMessage(m_doneText);
    }
    // The text serves one finish only; the next one clears the status bar unless it is set again.
    m_doneText.clear();
}

QString BusyIndicator::elapsedText(const QString &url, qint64 elapsedMs)
{
    const QUrl parsed(url);
    QString host = parsed.host();
    if (host.isEmpty())
        host = shownAddress(url);
    else if (parsed.port() >= 0)
        host += u':' + QString::number(parsed.port());
    // Integer division drops the fraction: port 8443 after 3700 ms shows host:8443 and 3 seconds.
    // An address without an explicit port shows the host alone.
    return u"正在请求 %1 · %2 秒"_s.arg(host).arg(elapsedMs / 1000);
}

void BusyIndicator::showSeconds()
{
    if (m_depth == 0 || !m_statusBar)
        return;
    const qint64 elapsed = Clock::msecsSinceEpoch() - m_startedMs;
    if (elapsed < kShowAfterMs)
        return;
    const QString text = elapsedText(m_url, elapsed);
    // Four ticks share each second, so most find the text already in place and skip the update.
    if (m_statusBar->currentMessage() != text)
        m_statusBar->showMessage(text);
    const bool hidden = m_hideCancel && m_hideCancel();
    // isHidden() reads the button's own flag, which isVisible() would mix with the state of its
    // parent windows.
    if (m_cancel && m_cancel->isHidden() != hidden)
        m_cancel->setHidden(hidden);
}

bool BusyIndicator::isUserInput(int eventType)
{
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

// Real input reaches the window before any widget: a click there goes on
// when the widget under it is one that takes input while busy.
bool BusyIndicator::reachesAllowed(QObject *watched, QEvent *event) const
{
    const QWidget *target = qobject_cast<QWidget *>(watched);
    if (!target && isMouseButton(event->type()))
        if (auto *window = qobject_cast<QWindow *>(watched))
            target = mouseTarget(window, static_cast<QMouseEvent *>(event));
    if (!target)
        return false;
    // A hidden cancel button counts as absent, so it lets no input through.
    const QWidget *cancel = m_cancel && !m_cancel->isHidden() ? m_cancel : nullptr;
    return within(target, m_allowed) || within(target, cancel);
}

bool BusyIndicator::eventFilter(QObject *watched, QEvent *event)
{
    if (m_depth > 0 && isUserInput(event->type())) {
        const int type = event->type();
        bool allowed = reachesAllowed(watched, event);
        // The release ends the press it belongs to, wherever the pointer is now.
        if (type == QEvent::MouseButtonRelease && m_pressAllowed)
            allowed = true;
        // Remembered for the matching release: a press begun on a permitted widget may end
        // elsewhere, as after a drag.
        if (type == QEvent::MouseButtonPress)
            m_pressAllowed = allowed;
        if (allowed)
            return QObject::eventFilter(watched, event);
        // Esc cancels only on the key press, so its release does not cancel again. Either way the
        // event is swallowed below.
        if (type == QEvent::KeyPress && m_onCancel
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            m_onCancel();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kivo
