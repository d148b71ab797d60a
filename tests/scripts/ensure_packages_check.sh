#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How the scripts get their Debian packages, on scratch checkouts with
# dpkg-query, apt-get and the build tools stubbed:
# - a user who is neither root nor able to use sudo: every missing package
#   named at once with the line that installs them, status 1, nothing built;
#   nothing missing, nothing said;
# - scripts/run and scripts/test check all they need before building;
# - scripts/install-deps installs what both need, in one apt-get call;
# - root in a checkout of another user installs, gives back a build folder
#   an older root run left, and builds as the owner; a checkout whose owner
#   has no name is refused in one line (these need root: exit 77 without).
set -uo pipefail
LIB="$1"
SOURCE_ROOT="$(cd "$(dirname "$LIB")/.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
chmod 755 "$T"

missing_a=kivo-test-no-such-package-a
missing_b=kivo-test-no-such-package-b
err="$(
  exec 2>&1
  id() { echo 1000; }
  KIVO_SUDO=/nonexistent/sudo
  source "$LIB"
  ensure_packages coreutils "$missing_a" "$missing_b"
  echo "went on after missing packages"
)"
rc=$?
[ "$rc" -eq 1 ] || fail "exit $rc, wanted 1: $err"
grep -q "not root and has no sudo" <<<"$err" || fail "no reason given: $err"
grep -q "apt-get install --no-install-recommends $missing_a $missing_b\$" <<<"$err" || fail "no install line: $err"
grep -q "as root" <<<"$err" || fail "does not say to run it as root once: $err"
grep -q "scripts/install-deps" <<<"$err" || fail "does not name scripts/install-deps: $err"
if grep -q "went on" <<<"$err"; then fail "the script went on"; fi
if grep -qw coreutils <<<"$err"; then fail "an installed package is listed: $err"; fi

out="$(
  exec 2>&1
  id() { echo 1000; }
  KIVO_SUDO=/nonexistent/sudo
  source "$LIB"
  ensure_packages coreutils
)" || fail "failed with nothing missing: $out"
[ -z "$out" ] || fail "said something with nothing missing: $out"

# Stubs: a package is installed when its name is in $STUB_DIR/installed;
# apt-get logs its calls and installs; cmake and ninja log that a build
# began; fontconfig finds no font.
STUBS="$T/stubs"
mkdir -p "$STUBS" "$T/user"
cat >"$STUBS/dpkg-query" <<'EOF'
#!/bin/sh
for name; do :; done
grep -qxF "$name" "$STUB_DIR/installed" 2>/dev/null && printf 'install ok installed'
exit 0
EOF
cat >"$STUBS/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$STUB_DIR/apt.log"
if [ "$1" = install ]; then
  for arg; do case "$arg" in -* | install) ;; *) echo "$arg" >>"$STUB_DIR/installed" ;; esac; done
fi
EOF
printf '#!/bin/sh\necho "cmake $*" >>"$STUB_DIR/build.log"\n' >"$STUBS/cmake"
printf '#!/bin/sh\necho "ninja $*" >>"$STUB_DIR/build.log"\n' >"$STUBS/ninja"
printf '#!/bin/sh\nexit 0\n' >"$STUBS/fc-list"
# A user without root: uid 1000.
cat >"$T/user/id" <<'EOF'
#!/bin/sh
case "$1" in -u) echo 1000 ;; -un) echo tester ;; *) exec /usr/bin/id "$@" ;; esac
EOF
chmod 755 "$STUBS"/* "$T/user/id"

# new_checkout DIR: the scripts and debian/control, nothing installed.
new_checkout() {
  mkdir -p "$1/scripts" "$1/debian" "$1/stub"
  cp "$SOURCE_ROOT"/scripts/{lib.sh,run,test,install-deps} "$1/scripts/"
  cp "$SOURCE_ROOT/debian/control" "$1/debian/"
  : >"$1/stub/installed"
}

# The build's packages as debian/control names them, read apart from lib.sh.
build_depends="$(sed -n '/^Build-Depends:/,/^[A-Z][A-Za-z-]*:/p' "$SOURCE_ROOT/debian/control" \
  | sed '$d; s/^Build-Depends://; s/([^)]*)//g' | tr ',' '\n' | tr -d ' \t' | grep -v '^$' | grep -v '^debhelper')"
[ -n "$build_depends" ] || fail "no Build-Depends read from debian/control"

# The one line of missing packages a script named, one a line.
missing_named() { sed -n '/missing, and this user/{n;p}' <<<"$1" | tr ' ' '\n' | grep -v '^$' | sort -u; }

declare -A named
for script in run test; do
  C="$T/$script-checkout"
  new_checkout "$C"
  err="$(cd "$C" && STUB_DIR="$C/stub" KIVO_SUDO=/nonexistent/sudo PATH="$T/user:$STUBS:$PATH" \
    scripts/"$script" 2>&1)"
  rc=$?
  [ "$rc" -eq 1 ] || fail "scripts/$script: exit $rc, wanted 1: $err"
  [ ! -e "$C/stub/build.log" ] || fail "scripts/$script began a build with packages missing: $(cat "$C/stub/build.log")"
  [ ! -e "$C/stub/apt.log" ] || fail "scripts/$script called apt-get without root or sudo"
  [ "$(grep -c 'missing, and this user' <<<"$err")" -eq 1 ] || fail "scripts/$script: not one list: $err"
  named[$script]="$(missing_named "$err")"
  for pkg in g++ $build_depends fontconfig qt6-translations-l10n; do
    grep -qxF "$pkg" <<<"${named[$script]}" || fail "scripts/$script does not name $pkg: $err"
  done
done
for pkg in fonts-wqy-microhei; do
  grep -qxF "$pkg" <<<"${named[run]}" || fail "scripts/run does not name $pkg: ${named[run]}"
done
for pkg in libcpp-httplib-dev chromium curl nginx-light tinyproxy dante-server; do
  grep -qxF "$pkg" <<<"${named[test]}" || fail "scripts/test does not name $pkg: ${named[test]}"
  if grep -qxF "$pkg" <<<"${named[run]}"; then fail "scripts/run needs the test package $pkg"; fi
done

# A font that covers Chinese already there: none asked for.
C="$T/font-checkout"
new_checkout "$C"
printf '#!/bin/sh\necho "/usr/share/fonts/x.ttf: Some Font:style=Regular"\n' >"$T/user/fc-list"
chmod 755 "$T/user/fc-list"
err="$(cd "$C" && STUB_DIR="$C/stub" KIVO_SUDO=/nonexistent/sudo PATH="$T/user:$STUBS:$PATH" scripts/run 2>&1)"
rm "$T/user/fc-list"
if missing_named "$err" | grep -q '^fonts-'; then fail "a font is asked for with one in place: $err"; fi

# install-deps, as root: one apt-get install of what run and test named, no
# more, no less; no build.
C="$T/deps-checkout"
new_checkout "$C"
printf '#!/bin/sh\ncase "$1" in -u) echo 0 ;; *) exec /usr/bin/id "$@" ;; esac\n' >"$C/stub/id"
chmod 755 "$C/stub/id"
out="$(cd "$C" && STUB_DIR="$C/stub" PATH="$C/stub:$STUBS:$PATH" scripts/install-deps 2>&1)" \
  || fail "scripts/install-deps failed: $out"
[ "$(grep -c '^install' "$C/stub/apt.log")" -eq 1 ] || fail "not one apt-get install: $(cat "$C/stub/apt.log")"
wanted="$(printf '%s\n%s\n' "${named[run]}" "${named[test]}" | sort -u)"
got="$(sort -u "$C/stub/installed")"
[ "$got" = "$wanted" ] || fail "install-deps installed other packages: $(diff <(echo "$wanted") <(echo "$got"))"
[ ! -e "$C/stub/build.log" ] || fail "install-deps began a build"
out="$(cd "$C" && STUB_DIR="$C/stub" PATH="$C/stub:$STUBS:$PATH" scripts/install-deps 2>&1)" \
  || fail "scripts/install-deps failed the second time: $out"
[ "$(grep -c '^install' "$C/stub/apt.log")" -eq 1 ] || fail "a second run installed again: $(cat "$C/stub/apt.log")"

# A user whose build folder holds a file an older root run left: refused in
# one line, nothing built.
C="$T/stray-checkout"
new_checkout "$C"
mkdir -p "$C/build/bin"
: >"$C/build/bin/setting.ini"
printf '%s\n' "${named[run]}" >"$C/stub/installed"
err="$(cd "$C" && STUB_DIR="$C/stub" KIVO_SUDO=/nonexistent/sudo PATH="$T/user:$STUBS:$PATH" scripts/run 2>&1)"
rc=$?
[ "$rc" -eq 1 ] || fail "a build folder of another user: exit $rc, wanted 1: $err"
[ "$(wc -l <<<"$err")" -eq 1 ] || fail "not one line: $err"
grep -q "belongs to another user" <<<"$err" || fail "no reason given: $err"
[ ! -e "$C/stub/build.log" ] || fail "built into another user's build folder"

if [ "$(/usr/bin/id -u)" -ne 0 ]; then
  echo "ensure_packages: behaves without root; the root cases need root"
  exit 77
fi

# Root in nobody's checkout, with a build folder and a file in it that an
# older root run left, and two packages missing: both installed in one call as root, the folder
# given back, the build run as nobody with the script's arguments.
owner="$(getent passwd 65534 | cut -d: -f1)"
[ -n "$owner" ] || fail "no user 65534 to own a checkout"
C="$T/root-checkout"
new_checkout "$C"
cat >"$C/scripts/fake-build" <<'EOF'
#!/usr/bin/env bash
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
KIVO_BUILD_PACKAGES=(kivo-test-build-package)
KIVO_TEST_PACKAGES=(kivo-test-test-package)
KIVO_RUN_PACKAGES=()
kivo_setup "$(realpath "$0")" test -- "$@"
echo "$(id -u) $*" >"$BUILD_DIR/who"
EOF
mkdir -p "$C/build/bin"
: >"$C/build/bin/setting.ini"
chown -R 65534:65534 "$C"
chown 0:0 "$C/build" "$C/build/bin/setting.ini"
chown -R 0:0 "$C/stub"
out="$(cd "$C" && STUB_DIR="$C/stub" PATH="$STUBS:$PATH" bash scripts/fake-build one "two words" 2>&1)" \
  || fail "root in another user's checkout failed: $out"
[ "$(cat "$C/build/who" 2>/dev/null)" = "65534 one two words" ] || fail "not built as the owner: $out"
[ "$(grep -c '^install' "$C/stub/apt.log")" -eq 1 ] || fail "not one apt-get install: $(cat "$C/stub/apt.log")"
grep -q '^install .*kivo-test-build-package kivo-test-test-package$' "$C/stub/apt.log" \
  || fail "not both packages: $(cat "$C/stub/apt.log")"
[ -z "$(find "$C/build" ! -uid 65534)" ] || fail "left in build/ for root: $(find "$C/build" ! -uid 65534)"
grep -q "Building as $owner" <<<"$out" || fail "does not say whom it builds as: $out"

# The same in a checkout whose owner has no name here: one line, nothing
# installed, nothing built.
nameless=4242421
while getent passwd "$nameless" >/dev/null; do nameless=$((nameless + 1)); done
C="$T/nameless-checkout"
new_checkout "$C"
cp "$T/root-checkout/scripts/fake-build" "$C/scripts/"
chown -R "$nameless" "$C"
chown -R 0:0 "$C/stub"
err="$(cd "$C" && STUB_DIR="$C/stub" PATH="$STUBS:$PATH" bash scripts/fake-build 2>&1)"
rc=$?
[ "$rc" -eq 1 ] || fail "a nameless owner: exit $rc, wanted 1: $err"
[ "$(wc -l <<<"$err")" -eq 1 ] || fail "a nameless owner: not one line: $err"
grep -q "uid $nameless" <<<"$err" || fail "does not name the owner's uid: $err"
[ ! -e "$C/stub/apt.log" ] || fail "installed for a nameless owner"
[ ! -e "$C/build/who" ] || fail "built for a nameless owner"

echo "ensure_packages: behaves without root or sudo, and as root in another user's checkout"
