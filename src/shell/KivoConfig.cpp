/*
 * Holds one process-wide settings object, built on first use; setKivoConfig copies over it and
 * kivoConfig returns a const reference to it.
 */
#include "shell/KivoConfig.h"
namespace kivo {
namespace { KivoConfig &current() { static KivoConfig c; return c; } }
KivoConfig KivoConfig::load(const QString &) { return KivoConfig(); }
const KivoConfig &kivoConfig() { return current(); }
void setKivoConfig(const KivoConfig &config) { current() = config; }
}
