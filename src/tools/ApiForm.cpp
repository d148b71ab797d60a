// SPDX-License-Identifier: MIT
#include "tools/ApiForm.h"

#include "platform/KivoError.h"
#include "tools/ApiDocumentation.h"

namespace kivo {

namespace {

constexpr int kGapBeside = 40;
constexpr int kGapBelow = 200;
constexpr qsizetype kPairsPerRow = 3;

} // namespace

ApiEntry apiEntry(const ApiLine &api, const QString &docRoot)
{
    const DocumentationAddress address = documentationAddress(docRoot, api);
    return { api, address.url, address.refusal };
}

QString documentationUrl(const ApiEntry &entry)
{
    if (!entry.docRefusal.isEmpty())
        throw KivoError(entry.docRefusal);
    return entry.docUrl;
}

ApiForm::ApiForm(const QString &paramTemplate)
    : m_names(parameterNames(paramTemplate))
{
    m_labels.reserve(m_names.size());
    m_boxes.reserve(m_names.size());
    // parameterNames() returns at least one name, even for an empty template, so pair 0 exists in
    // every form.
    m_labels.append(kLabelZero);
    m_boxes.append(kBoxZero);
    for (qsizetype i = 1; i < m_names.size(); ++i) {
        TwipsRect label { 0, 0, kLabelZero.width, kLabelZero.height };
        TwipsRect box { 0, 0, kBoxZero.width, kBoxZero.height };
        if (i < kPairsPerRow) {
            const TwipsRect &previousBox = m_boxes[i - 1];
            label.top = m_labels[i - 1].top;
            // Box 0 ends at 1200 + 1575 = 2775, so label 1 starts at 2815 and box 1 at 2815 + 855
            // + 40 = 3710.
            label.left = previousBox.left + previousBox.width + kGapBeside;
            box.left = label.left + label.width + kGapBeside;
        } else {
            const TwipsRect &above = m_labels[i - kPairsPerRow];
            // Each later row is 255 + 200 = 455 lower: tops run 240, 695, 1150 and so on.
            label.top = above.top + above.height + kGapBelow;
            label.left = above.left;
            box.left = m_boxes[i - kPairsPerRow].left;
        }
        box.top = label.top;
        m_labels.append(label);
        m_boxes.append(box);
    }
    // Tops never decrease with the index, so the first label outside ends the count. The fifth row
    // starts at 2060 and the sixth at 2515, past 2295, so at most 15 pairs are shown.
    while (m_shown < m_labels.size() && m_labels[m_shown].top < kAreaHeight)
        ++m_shown;
}

} // namespace kivo
