// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RequestMask.h"
#include "requestlog/RequestRecord.h"

#include <functional>
#include <optional>

namespace kivo {

class RequestLog;

// The masks the request panel shows records through: every value the log
// holds, which what the client holds now (knownValues) joins first.
class RecordMasks
{
public:
    RecordMasks(RequestLog &log, std::function<KnownValues()> knownValues);

    const KnownValues &knownValues() const;
    // For the pages, copies and exports: the whole record is read.
    RequestMask forRecord(const RequestRecord &record, bool showTokens) const;
    // A row shows no query and no body: the address and the known values are
    // enough, and a large answer is not read for every request that comes in.
    RequestMask forRow(const RequestRecord &record, bool showTokens) const;

private:
    const RequestMask &heldMask(bool showTokens) const;

    RequestLog &m_log;
    std::function<KnownValues()> m_knownValues;
    mutable std::optional<RequestMask> m_heldMask;
    mutable qsizetype m_heldMaskCount = -1;
};

} // namespace kivo
