#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/host-check passes on the tree and fails on each planted host.
set -uo pipefail
source_dir="${1:?source dir}"
check="$source_dir/scripts/host-check"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
# Hosts reserved for private use and documentation, but not on the allowlist.
# Kept apart from "scheme://" here so that the tree itself passes.
planted=unlisted.home.arpa
planted_api=api.$planted
planted_upper=WWW.${planted^^}
planted_suffix=example.com.$planted
planted_ip=192.0.2.1

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect RC ROOT WHAT: runs the check on ROOT and compares its exit code.
expect() {
  local want="$1" root="$2" what="$3" rc=0
  "$check" "$root" >"$work/out" 2>&1 || rc=$?
  if [ "$rc" -ne "$want" ]; then
    fail "$what: exit $rc, wanted $want"
    cat "$work/out"
  fi
}

expect 0 "$source_dir" "the tree"

# A copy of the tree with one planted address fails, naming file, line and host.
mkdir "$work/copy"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/copy" -xf -
expect 0 "$work/copy" "the copy as it is"
printf 'a\nconst char *u = "%s%s/api/t/add?format=json";\n' 'https://' "$planted_api" >"$work/copy/src/planted.cpp"
expect 1 "$work/copy" "planted in a copy of the tree"
grep -q '^src/planted.cpp:2: host not allowed: api.'"$planted"'$' "$work/out" || fail "report: $(cat "$work/out")"

# One fixture per case: planted (fails) or allowed (passes).
case_number=0
fixture() {
  local want="$1" text="$2" where="${3:-file.txt}"
  case_number=$((case_number + 1))
  local root="$work/case$case_number"
  mkdir -p "$(dirname "$root/$where")"
  printf '%s\n' "$text" >"$root/$where"
  expect "$want" "$root" "$text (in $where)"
}

fixture 1 "http://$planted"
fixture 1 "HTTPS://$planted_upper/x"
fixture 1 "https://$planted_suffix/api"
fixture 1 "https://api.example.com@$planted/api"
fixture 1 "ftp://$planted:2121/file"
fixture 1 "http://$planted_ip/api"
fixture 1 "GET&http%3A%2F%2F$planted%2Fcgi-bin%2Frequest_token&"
fixture 1 "src/x=\"https://$planted\"" 'src/build/deep.cpp'
fixture 0 'https://api.example.com/api/t/add?format=json&sig=a+b'
fixture 0 'http://127.0.0.1:{port}/doc and http://[::1]:9000/ and http://localhost/'
fixture 0 'https://u:SECRET1@docs.example/wiki and http://h.test/ and http://x.invalid'
fixture 0 'GET&http%3A%2F%2Fapi.example.com%2Fcgi-bin%2Frequest_token&'
fixture 0 "http://$planted" 'build/out.txt'
fixture 0 "http://$planted" 'build-asan/out.txt'
fixture 0 "http://$planted" '.git/config'

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "host-check: every case as expected"
