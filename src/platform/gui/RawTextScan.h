// SPDX-License-Identifier: MIT
#pragma once

#include "platform/gui/RawTextLineEnds.h"

#include <QString>

#include <vector>

namespace kivo {

// One pass over a text for both of the box's forms: the rows a view shows
// (a line longer than maxLine cut into pieces of `piece`, a character kept
// whole), the CR LFs a document folds, and the longest line. One pass, as
// answers run to hundreds of megabytes. Qt Core only.
struct RawTextScan
{
    std::vector<qsizetype> rows; // where each row starts
    RawTextLineEnds lineEnds;
    qsizetype longest = 0;

    static RawTextScan of(const QString &text, qsizetype maxLine, qsizetype piece);
};

} // namespace kivo
