// SPDX-License-Identifier: MIT
#pragma once

// Network faults played by a server on 127.0.0.1 against the tab that sends the
// request. Each row: the tab shows one message or the raw answer, returns
// within the time limit, keeps every token, and the next request goes through.

#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/RefusingPort.h"
#include "common/SeamGuard.h"
#include "platform/settings/KivoConfig.h"
#include "shell/gui/Form_Weibo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace faults {

constexpr qint64 kBombCopies = 12'000'000; // 3 MB on the wire, 3.1 GB inflated

enum class Outcome { Message, Body };

struct Fault
{
    QString name;
    Outcome outcome;
    QByteArray body; // what the tab shows, for Outcome::Body
};

QStringList faultNames();

// Makes the server answer every request with the fault.
Fault arm(kivotest::FakeServer &server, const QString &name);

// The window and the tabs that send.
class Scene
{
public:
    static QStringList postSenders();
    static QStringList authSenders();
    static QStringList apiSenders();

    // The sender x fault table of a test's _data() function.
    static void addRows(const QStringList &senders);

    Scene();
    ~Scene();

    // The whole row: fault, then a healthy request from the same tab.
    void run(const QString &sender, const QString &faultName);

private:
    void pointAt(const QString &base);
    QString closedPortBase() const;
    static QString expectedShown(const QString &sender, const QByteArray &body);
    QString shown(const QString &sender) const;
    void setShown(const QString &sender, const QString &text);
    void prepare(const QString &sender);
    void act(const QString &sender, int round);
    QStringList fields() const;

    kivotest::SeamGuard m_seams; // first made, last gone
    QTemporaryDir m_dir;
    kivotest::RecordingUi m_ui;
    kivotest::FakeServer m_server;
    kivotest::RefusingPort m_refusing;
    std::unique_ptr<kivo::Form_Weibo> m_window;
    kivo::KivoConfig m_savedConfig;
};

} // namespace faults
