// SPDX-License-Identifier: MIT
#include "platform/gui/UploadProgress.h"

#include "platform/http/XmlHttp.h"
#include "platform/system/Clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Turns upload reports from XmlHttp into a bar, a text and a cancel button that stay hidden until
// a body has been sending for a while. The constructor registers the widget as an observer and the
// destructor takes it off again. Between the two, a depth count brackets nested requests, and the
// first progress report inside the outermost one starts the clock that both the delay and the rate
// are measured from.
constexpr qint64 kShowAfterMs = 1000;
constexpr int kBarSteps = 1000;

QString sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return u"%1 B"_s.arg(bytes);
    if (bytes < (qint64(1) << 20))
        return u"%1 KB"_s.arg(double(bytes) / 1024, 0, 'f', 1);
    if (bytes < (qint64(1) << 30))
        return u"%1 MB"_s.arg(double(bytes) / (1 << 20), 0, 'f', 1);
    return u"%1 GB"_s.arg(double(bytes) / (1 << 30), 0, 'f', 2);
}

} // namespace

UploadProgress::UploadProgress(std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent)
    , m_onCancel(std::move(onCancel))
{
    setObjectName(u"uploadProgress"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(u"uploadProgressBar"_s);
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setMaximumWidth(160);
    m_bar->setAccessibleName(u"发送进度"_s);
    m_text = new QLabel(this);
    m_text->setObjectName(u"uploadProgressText"_s);
    m_cancel = new QPushButton(u"取消"_s, this);
    m_cancel->setObjectName(u"uploadCancel"_s);
    m_cancel->setAccessibleName(u"取消"_s);
    m_cancel->setFocusPolicy(Qt::NoFocus); // Esc cancels; focus stays where the user was
    layout->addWidget(m_bar);
    layout->addWidget(m_text);
    layout->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    // An explicit hide keeps the widget from appearing along with its parent; uploadProgress shows
    // it later.
    hide();
    // Registered last, so that a report finds the bar and the label already made.
    XmlHttp::addObserver(this);
}

UploadProgress::~UploadProgress()
{
    XmlHttp::removeObserver(this);
}

void UploadProgress::requestStarted(const QString &, const QString &)
{
    // Only the outermost request resets the clock; a nested one leaves the running measurement
    // alone.
    if (m_depth++ == 0)
        m_startedMs = -1;
}

void UploadProgress::requestFinished()
{
    // A finish without a matching start is ignored, so the depth never goes below zero.
    if (m_depth > 0 && --m_depth == 0) {
        m_startedMs = -1;
        hide();
    }
}

void UploadProgress::uploadProgress(qint64 sent, qint64 total)
{
    const qint64 now = Clock::msecsSinceEpoch();
    // Time before the first report does not count: with reports at 5000, 5900 and 6000 ms, only
    // the third shows anything.
    if (m_startedMs < 0)
        m_startedMs = now;
    const qint64 elapsed = now - m_startedMs;
    if (elapsed < kShowAfterMs || total <= 0)
        return;
    // Capped at the total, which the check above keeps from being zero: 50 of 200 bytes gives step
    // 250.
    m_bar->setValue(int(qMin(sent, total) * kBarSteps / total));
    m_text->setText(progressText(sent, total, elapsed));
    m_bar->setAccessibleDescription(m_text->text());
    if (isHidden())
        show();
}

QString UploadProgress::progressText(qint64 sent, qint64 total, qint64 elapsedMs)
{
    // The average since the first report, not the current speed: 3000 bytes in 1500 ms gives 2000
    // a second. Zero elapsed time gives 0 instead of a division by zero.
    const qint64 rate = elapsedMs > 0 ? sent * 1000 / elapsedMs : 0;
    return u"%1 / %2 · %3/s"_s.arg(sizeText(sent), sizeText(total), sizeText(rate));
}

} // namespace kivo
