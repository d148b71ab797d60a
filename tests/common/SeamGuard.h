// SPDX-License-Identifier: MIT
#pragma once

#include "shell/ProcessSeams.h"

namespace kivotest {

// Resets every process-wide seam when made and again when gone, so a test
// starts from a fresh process's state and leaves nothing behind. Hold one per
// test function (e.g. std::optional<SeamGuard>, emplaced in init(), reset in
// cleanup()), or one in a test's scope.
class SeamGuard
{
public:
    SeamGuard() { kivo::resetProcessSeams(); }
    ~SeamGuard() { kivo::resetProcessSeams(); }
    SeamGuard(const SeamGuard &) = delete;
    SeamGuard &operator=(const SeamGuard &) = delete;
};

} // namespace kivotest
