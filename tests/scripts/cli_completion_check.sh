#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kivo-cli's bash completion, with bash-completion's two helpers stood in
# for: what each place on the command line completes to.
set -euo pipefail
COMPLETION="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

_init_completion() {
  words=("${COMP_WORDS[@]}")
  cword=$COMP_CWORD
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"
}
_filedir() { COMPREPLY=("<files>"); }
# shellcheck source=/dev/null
source "$COMPLETION"
complete -p kivo-cli | grep -q -- '-F _kivo_cli' || fail "kivo-cli has no completion function"

# expect "WORDS" "completions, sorted, space separated"
expect() {
  local line="$1" want="$2" got
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kivo_cli || true
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')"
  [ "$got" = "$want" ] || fail "'$line': got '$got', want '$want'"
}

expect "kivo-cli " "--help --version auth call decode encode post run sign"
expect "kivo-cli a" "auth"
expect "kivo-cli auth " "access-token authorize oauth2 request-token status"
expect "kivo-cli auth authorize --o" "--open"
expect "kivo-cli auth access-token --v" "--verbose --verifier --version"
expect "kivo-cli post text --p" "--pic"
expect "kivo-cli post text --pic " "<files>"
expect "kivo-cli call t/show --method " "GET POST"
expect "kivo-cli call --url http://127.0.0.1/x --s" "--settings --show-tokens --signed"
expect "kivo-cli run --reporter-j" "--reporter-json --reporter-junit"
expect "kivo-cli run " "<files>"
expect "kivo-cli --settings my.ini run --o" "--only"
expect "kivo-cli sign --show" "--show-secrets --show-tokens"
echo "ok"
