// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace kivo {

// What a tab needs from the window to run one of its event handlers: the
// handler runs to its end, and a failure is shown as one message.
class HandlerRunner
{
public:
    virtual void runHandler(const std::function<void()> &handler) = 0;

protected:
    ~HandlerRunner() = default;
};

} // namespace kivo
