// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/RequestObserver.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kivo {

// The bytes of a body on the way, shown in the status bar once sending has
// taken a second (a quick post shows nothing): a bar, "sent / total · rate",
// and "取消", which calls onCancel.
class UploadProgress final : public QWidget, public RequestObserver
{
    Q_OBJECT
public:
    explicit UploadProgress(std::function<void()> onCancel, QWidget *parent = nullptr);
    ~UploadProgress() override;

    void requestStarted(const QString &method, const QString &url) override;
    void requestFinished() override;
    void uploadProgress(qint64 sent, qint64 total) override;

    // "1.5 MB / 200.0 MB · 50.2 MB/s"
    static QString progressText(qint64 sent, qint64 total, qint64 elapsedMs);
    QPushButton *cancelButton() const { return m_cancel; }

private:
    std::function<void()> m_onCancel;
    QProgressBar *m_bar = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_cancel = nullptr;
    int m_depth = 0;
    qint64 m_startedMs = -1; // when the first bytes of this body went out
};

} // namespace kivo
