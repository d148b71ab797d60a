// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <initializer_list>
#include <utility>

namespace kivo {

// Fills a text template: each placeholder in turn, every occurrence, exact match.
QString fillTemplate(QString text, std::initializer_list<std::pair<QString, QString>> fills);

} // namespace kivo
