// SPDX-License-Identifier: MIT
#include "requestlog/RecordMasks.h"

#include "requestlog/RecordText.h"
#include "requestlog/RequestLog.h"

namespace kivo {

RecordMasks::RecordMasks(RequestLog &log, std::function<KnownValues()> knownValues)
    : m_log(log)
    , m_knownValues(std::move(knownValues))
{
}

const KnownValues &RecordMasks::knownValues() const
{
    // What the client holds now joins every value held before it.
    if (m_knownValues)
        m_log.holdValues(m_knownValues());
    return m_log.heldValues();
}

RequestMask RecordMasks::forRecord(const RequestRecord &record, bool showTokens) const
{
    return maskForRecord(record, knownValues(), showTokens);
}

// The held values only grow: their count tells whether the mask built of
// them is still whole.
const RequestMask &RecordMasks::heldMask(bool showTokens) const
{
    const KnownValues &held = knownValues();
    if (!m_heldMask || m_heldMaskCount != held.size() || m_heldMask->showsTokens() != showTokens) {
        m_heldMask.emplace(showTokens);
        m_heldMask->addValues(held);
        m_heldMaskCount = held.size();
    }
    return *m_heldMask;
}

RequestMask RecordMasks::forRow(const RequestRecord &record, bool showTokens) const
{
    RequestMask mask = heldMask(showTokens);
    addUserInfo(mask, record.address);
    mask.learn(QString::fromUtf8(record.address));
    return mask;
}

} // namespace kivo
