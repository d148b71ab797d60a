// SPDX-License-Identifier: MIT
#include "platform/system/UiServices.h"

#include <cstdio>

namespace kivo {

namespace {

// Used where no window exists (command-line tools, core tests without a recorder).
class FallbackUi final : public UiServices
{
public:
    void showMessage(const QString &text) override { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); }
    void openInBrowser(const QString &) override { }
    QString getOpenFileName(const FileDialogOptions &) override { return {}; }
};

UiServices *&current()
{
    static FallbackUi fallback;
    static UiServices *services = &fallback;
    return services;
}

} // namespace

UiServices &ui()
{
    return *current();
}

void setUiServices(UiServices *services)
{
    static FallbackUi fallback;
    current() = services ? services : &fallback;
}

} // namespace kivo
