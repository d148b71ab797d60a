# SPDX-License-Identifier: MIT
# Shared by scripts/run, scripts/test and scripts/bench: install what is
# missing, then configure and build into build/ (incremental).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KIVO_BUILD_DIR:-$ROOT/build}"

KIVO_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools
  libpcre2-dev libcpp-httplib-dev
  libsqlite3-dev
  qt6-translations-l10n
  librsvg2-bin
  curl
)
# What the suite needs besides the build: the browser the sandbox's pages are
# tried in (tests/sandbox/tst_browser.cpp), and the servers and tools the
# transport is tried against (tests/common/RealServers.h).
KIVO_TEST_PACKAGES=(
  chromium
  nginx-light tinyproxy squid dante-server openssl curl
)
# What scripts/package needs besides the build: CPack's helpers and the
# checks of the package and of what it installs (hardening-check is in
# devscripts).
KIVO_PACKAGE_TOOLS=(
  dpkg-dev file lintian desktop-file-utils appstream devscripts
)

# The program that installs for a user who is not root.
KIVO_SUDO="${KIVO_SUDO:-sudo}"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else "$KIVO_SUDO" "$@"; fi
}

# Whether packages can be installed here: as root, or through sudo.
can_install() {
  [ "$(id -u)" -eq 0 ] || command -v "$KIVO_SUDO" >/dev/null 2>&1
}

# Installs the named Debian packages that are not installed yet; no apt call
# at all when everything is present.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    if ! can_install; then
      {
        echo "These Debian packages are missing, and this user is not root and has no sudo:"
        echo "  ${missing[*]}"
        echo "Run this script once as root, or have them installed:"
        echo "  apt-get install --no-install-recommends ${missing[*]}"
      } >&2
      exit 1
    fi
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Configures build/ once; the project's own builds treat warnings as errors
# (a packager's build does not, see KIVO_WERROR).
configure_kivo() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DKIVO_WERROR=ON ${KIVO_CMAKE_ARGS:-}
  elif ! grep -q '^KIVO_WERROR:BOOL=ON$' "$BUILD_DIR/CMakeCache.txt"; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -DKIVO_WERROR=ON >/dev/null
  fi
}

# build_kivo [TARGET...]: everything, or only the targets named.
build_kivo() {
  ensure_packages "${KIVO_PACKAGES[@]}"
  configure_kivo
  if [ "$#" -gt 0 ]; then
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target "$@"
  else
    cmake --build "$BUILD_DIR" -j "$(nproc)"
  fi
}

# Starts kivo-sandbox in the background for the given setting.ini: on a free
# port, writing the file, when it names no platform yet; on its port again
# when it names the sandbox; not at all when it names another platform.
# A trap stops the sandbox when the calling script exits.
start_sandbox() {
  local settings="$1" data="$2" log="$3" pid rc i
  # Owner only, whatever the umask and whatever an older log's mode was.
  rm -f "$log"
  (umask 077 && : >"$log")
  "$BUILD_DIR/bin/kivo-sandbox" --settings "$settings" --data "$data" --verbose >>"$log" 2>&1 &
  pid=$!
  for i in $(seq 1 100); do
    if grep -q 'listening on' "$log"; then
      SANDBOX_PID=$pid
      trap 'kill "$SANDBOX_PID" 2>/dev/null || true; wait "$SANDBOX_PID" 2>/dev/null || true' EXIT
      grep -v '^GET \|^POST ' "$log" | head -n 5
      echo "  requests are logged in $log"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      rc=0
      wait "$pid" || rc=$?
      if [ "$rc" -eq 3 ]; then
        echo "setting.ini names another platform: starting kivo without the sandbox"
      else
        echo "kivo-sandbox did not start (exit $rc):"
        cat "$log"
      fi
      return 0
    fi
    sleep 0.1
  done
  echo "kivo-sandbox did not report within 10 seconds; see $log"
  kill "$pid" 2>/dev/null || true
}
