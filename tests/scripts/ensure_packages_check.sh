#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/lib.sh for a user who is neither root nor able to use sudo: it
# installs nothing, names every missing package and the command that would
# install them, and stops with status 1; nothing missing, it says nothing.
set -uo pipefail
LIB="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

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
echo "ensure_packages without root or sudo behaves"
