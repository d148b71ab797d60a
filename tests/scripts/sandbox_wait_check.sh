#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's and kivo-sandbox(1)'s way of starting the sandbox before an
# installed kivo, run as written against stand-ins for both programs (and
# for sleep, which counts its calls): kivo starts once the sandbox listens;
# the wait ends at once, without kivo, when the sandbox exits without
# listening or is not there at all, and after its limit when it never says
# it listens.
set -uo pipefail
SOURCE_ROOT="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT

# The README's block after "the sandbox in the background".
awk '/the sandbox in the background/ { on = 1 } on && /^```$/ { if (inside) exit; inside = 1; next }
  inside { print }' "$SOURCE_ROOT/README.md" >"$T/readme.sh"
# The manual's EXAMPLE between .nf and .fi, its roff escapes undone.
sed -n '/^\.SH EXAMPLE/,/^\.SH/p' "$SOURCE_ROOT/data/kivo-sandbox.1.in" | sed -n '/^\.nf/,/^\.fi/p' \
  | grep -v '^\.' | sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\e/\\/g' >"$T/manual.sh"
for example in readme manual; do
  grep -q 'kivo-sandbox --settings' "$T/$example.sh" || fail "no $example example found: $(cat "$T/$example.sh")"
done

mkdir -p "$T/bin" "$T/listens" "$T/refuses" "$T/silent"
printf '#!/bin/sh\necho "kivo ran" >>"$HOME/kivo.log"\n' >"$T/bin/kivo"
# FAST_SLEEP: the wait's sleeps take no time, so that its limit is reached at once.
printf '#!/bin/sh\necho "$*" >>"$HOME/sleeps"\n[ -n "${FAST_SLEEP:-}" ] || exec /bin/sleep "$@"\n' >"$T/bin/sleep"
# One that listens and then runs until it is stopped.
printf '#!/bin/sh\necho "listening on 127.0.0.1:8080"\nexec /bin/sleep 120\n' >"$T/listens/kivo-sandbox"
# One whose settings file names another platform.
printf '#!/bin/sh\necho "setting.ini names another platform"\nexit 3\n' >"$T/refuses/kivo-sandbox"
# One that runs and never says it listens.
printf '#!/bin/sh\necho "opening the database"\nexec /bin/sleep 120\n' >"$T/silent/kivo-sandbox"
chmod 755 "$T"/bin/* "$T"/listens/* "$T"/refuses/* "$T"/silent/*

# run EXAMPLE SANDBOX_DIR: the example in a fresh home; the sandbox it
# started is stopped afterwards. Prints what it printed.
run() {
  local home="$T/home-$1-${2##*/}"
  rm -rf "$home"
  mkdir -p "$home"
  HOME="$home" PATH="$T/bin:$2:/usr/bin:/bin" timeout 30 bash -c "$(cat "$T/$1.sh")"$'\nkill $sandbox 2>/dev/null\nexit 0' 2>&1
  [ "$?" -ne 124 ] || fail "$1: the wait did not end within 30 s (sandbox in $2)"
}

sleeps() { if [ -f "$T/home-$1/sleeps" ]; then wc -l <"$T/home-$1/sleeps"; else echo 0; fi; }
for example in readme manual; do
  out="$(run "$example" "$T/listens")"
  [ "$(cat "$T/home-$example-listens/kivo.log" 2>/dev/null)" = "kivo ran" ] \
    || fail "$example: kivo did not start once the sandbox listened: $out"

  out="$(run "$example" "$T/refuses")"
  [ ! -e "$T/home-$example-refuses/kivo.log" ] || fail "$example: kivo started though the sandbox exited"
  grep -q "names another platform" <<<"$out" || fail "$example: the sandbox's reason is not shown: $out"
  [ "$(sleeps "$example-refuses")" -lt 10 ] || fail "$example: went on waiting for a sandbox that had exited"

  out="$(run "$example" "$T/none")"
  [ ! -e "$T/home-$example-none/kivo.log" ] || fail "$example: kivo started without a sandbox"
  [ "$(sleeps "$example-none")" -lt 10 ] || fail "$example: went on waiting for a sandbox that is not there"

  out="$(FAST_SLEEP=1 run "$example" "$T/silent")"
  [ ! -e "$T/home-$example-silent/kivo.log" ] || fail "$example: kivo started though the sandbox never listened"
  [ "$(sleeps "$example-silent")" -eq 50 ] || fail "$example: not 50 waits of 0.2 s: $(sleeps "$example-silent")"
  grep -q "opening the database" <<<"$out" || fail "$example: the sandbox's log is not shown: $out"
done
echo "the sandbox examples wait with a limit and notice a sandbox that ended"
