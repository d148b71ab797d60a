# SPDX-License-Identifier: MIT
# Shared by the scripts: the packages each needs, installing them, and
# configuring and building into build/ (incremental).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KIVO_BUILD_DIR:-$ROOT/build}"

# What building kivo and kivo-sandbox needs: debian/control's Build-Depends
# (debhelper aside, which only the package's build uses) and the compiler.
kivo_build_depends() {
  awk '
    /^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, "") }
    on && /^[^ \t]/ && !/^Build-Depends:/ { on = 0 }
    on { print }
  ' "$ROOT/debian/control" | tr ',' '\n' | sed 's/([^)]*)//g; s/[[:space:]]//g' | grep -v '^$' | grep -v '^debhelper'
}
mapfile -t KIVO_BUILD_PACKAGES < <(kivo_build_depends)
KIVO_BUILD_PACKAGES=(g++ "${KIVO_BUILD_PACKAGES[@]}")
# What kivo needs to run besides: fontconfig, through which Qt finds a font,
# and Qt's own texts in Chinese.
KIVO_RUN_PACKAGES=(fontconfig qt6-translations-l10n)
# Every window text is Chinese: one of these, unless a font that covers
# Chinese is there already (the first is the one installed).
KIVO_CJK_FONTS=(fonts-wqy-microhei fonts-noto-cjk)
# What the suite needs besides: cpp-httplib's multipart parser
# (tests/upload), the browser the sandbox's pages are tried in
# (tests/sandbox/tst_browser.cpp), the client, servers and tools the
# transport is tried against (tests/common/RealServers.h), and the schema
# check of kivo-cli's JUnit report (tests/cli/tst_cli.cpp).
KIVO_TEST_PACKAGES=(
  libcpp-httplib-dev
  chromium
  curl nginx-light tinyproxy squid dante-server openssl
  libxml2-utils
)
# What scripts/package needs besides the build: the package's build and the
# checks of the package and of what it installs (hardening-check is in
# devscripts).
KIVO_PACKAGE_TOOLS=(
  debhelper dpkg-dev file lintian desktop-file-utils appstream devscripts
)
# Whole-tree builds (scripts/bench, scripts/fuzz, scripts/tidy).
KIVO_PACKAGES=("${KIVO_BUILD_PACKAGES[@]}" "${KIVO_RUN_PACKAGES[@]}")

# Compile jobs; the machine's cores unless told.
KIVO_JOBS="${KIVO_JOBS:-$(nproc)}"

# The program that installs for a user who is not root.
KIVO_SUDO="${KIVO_SUDO:-sudo}"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else "$KIVO_SUDO" "$@"; fi
}

# Whether packages can be installed here: as root, or through sudo.
can_install() {
  [ "$(id -u)" -eq 0 ] || command -v "$KIVO_SUDO" >/dev/null 2>&1
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The font package to install, or nothing when some font covers Chinese.
cjk_font_needed() {
  local font
  for font in "${KIVO_CJK_FONTS[@]}"; do
    is_installed "$font" && return 0
  done
  if command -v fc-list >/dev/null 2>&1 && [ -n "$(fc-list :lang=zh 2>/dev/null)" ]; then
    return 0
  fi
  echo "${KIVO_CJK_FONTS[0]}"
}

# kivo_needs WHAT...: every package that run, test or package needs, once
# each, in order.
kivo_needs() {
  local what list=()
  for what in "$@"; do
    case "$what" in
      run) list+=("${KIVO_BUILD_PACKAGES[@]}" "${KIVO_RUN_PACKAGES[@]}" $(cjk_font_needed)) ;;
      test) list+=("${KIVO_BUILD_PACKAGES[@]}" "${KIVO_RUN_PACKAGES[@]}" "${KIVO_TEST_PACKAGES[@]}") ;;
      package) list+=("${KIVO_BUILD_PACKAGES[@]}" "${KIVO_PACKAGE_TOOLS[@]}") ;;
      *) echo "kivo_needs: no such use: $what" >&2; return 2 ;;
    esac
  done
  printf '%s\n' "${list[@]}" | awk '!seen[$0]++'
}

# Installs the named Debian packages that are not installed yet, all in one
# apt-get call; no apt call at all when everything is present. Without root
# or sudo it names every missing one at once and stops.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    is_installed "$pkg" || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    if ! can_install; then
      {
        echo "These Debian packages are missing, and this user is not root and has no sudo:"
        echo "  ${missing[*]}"
        echo "Have them installed: as root, scripts/install-deps (or run this script as root once), or"
        echo "  apt-get install --no-install-recommends ${missing[*]}"
      } >&2
      exit 1
    fi
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# kivo_setup SCRIPT WHAT... [-- ARGS]: the first thing scripts/run, test and
# package do, before any build step. Root in a checkout that belongs to
# another user installs what is missing, gives back a build folder an older
# root run left behind, and runs SCRIPT again as that user, so that every
# file the build makes is the owner's; anyone else installs what is missing
# (or names all of it) and goes on.
kivo_setup() {
  local script="$1" owner_uid owner_gid owner needs
  shift
  local uses=()
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do uses+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  mapfile -t needs < <(kivo_needs "${uses[@]}")
  owner_uid="$(stat -c %u "$ROOT")"
  if [ "$(id -u)" -eq 0 ] && [ "$owner_uid" -ne 0 ]; then
    if [ -n "${KIVO_SETUP_OWNER:-}" ]; then
      echo "Still root after switching to $KIVO_SETUP_OWNER: stopping." >&2
      exit 1
    fi
    owner="$(getent passwd "$owner_uid" | cut -d: -f1 || true)"
    if [ -z "$owner" ]; then
      echo "$ROOT belongs to uid $owner_uid, which has no user name here: run ${script##*/} as its owner." >&2
      exit 1
    fi
    ensure_packages "${needs[@]}"
    owner_gid="$(stat -c %g "$ROOT")"
    if [[ "$BUILD_DIR" == "$ROOT"/* ]] && [ -n "$(find "$BUILD_DIR" -uid 0 -print -quit 2>/dev/null)" ]; then
      echo "Giving ${BUILD_DIR#"$ROOT"/}/ back to $owner (an older run as root left it)"
      find "$BUILD_DIR" -uid 0 -exec chown -h "$owner_uid:$owner_gid" {} +
    fi
    echo "Building as $owner, who owns $ROOT"
    exec runuser -u "$owner" -- env KIVO_SETUP_OWNER="$owner" bash "$script" "$@"
  fi
  ensure_packages "${needs[@]}"
  [ "$(id -u)" -ne 0 ] || return 0
  local stray
  stray="$(find "$BUILD_DIR" ! -user "$(id -u)" -print -quit 2>/dev/null || true)"
  if [ -n "$stray" ]; then
    echo "$stray belongs to another user (a run as root left it?): run ${script##*/} as root once, which gives it back to $(id -un)." >&2
    exit 1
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
  ensure_packages "${KIVO_BUILD_PACKAGES[@]}"
  configure_kivo
  if [ "$#" -gt 0 ]; then
    cmake --build "$BUILD_DIR" -j "$KIVO_JOBS" --target "$@"
  else
    cmake --build "$BUILD_DIR" -j "$KIVO_JOBS"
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
