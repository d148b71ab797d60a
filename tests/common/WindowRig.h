// SPDX-License-Identifier: MIT
#pragma once

#include "FakeServer.h"
#include "RecordingUi.h"
#include "SeamGuard.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kivotest {

// What a window test stands on, made again for each test function: fresh
// process seams, a settings folder of its own, the dialog stand-in and a fake
// platform listening on 127.0.0.1. Undone in the reverse order.
struct WindowRig
{
    std::optional<SeamGuard> seams;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RecordingUi> ui;
    std::unique_ptr<FakeServer> server;

    // What failed, or an empty text.
    QString setUp()
    {
        seams.emplace();
        dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid())
            return QStringLiteral("no temporary folder");
        ui = std::make_unique<RecordingUi>();
        server = std::make_unique<FakeServer>();
        return server->listen() ? QString() : QStringLiteral("the fake server does not listen");
    }

    void tearDown()
    {
        server.reset();
        ui.reset();
        dir.reset();
        seams.reset();
    }
};

} // namespace kivotest
