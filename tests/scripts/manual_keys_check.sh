#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kivo(1) names every key of setting.ini the program reads: the sixteen the
# settings binding keeps, customPicPATH and the optional ones KivoConfig
# reads.
set -uo pipefail
SOURCE_ROOT="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The keys are the plain identifiers among the two files' literals.
keys="$(grep -ohE 'u"[A-Za-z_][A-Za-z0-9_]*"_s' "$SOURCE_ROOT/src/client/SettingsBinding.cpp" \
  "$SOURCE_ROOT/src/platform/KivoConfig.cpp" | sed 's/^u"//; s/"_s$//' | sort -u)"
[ "$(wc -l <<<"$keys")" -ge 20 ] || fail "too few keys found in the sources: $keys"
# The manual's words, its roff escapes (\%, \-) taken out.
words="$(sed 's/\\%//g; s/\\-/-/g' "$SOURCE_ROOT/data/kivo.1.in" | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)"
for key in $keys; do
  grep -qxF "$key" <<<"$words" || fail "kivo(1) does not name the key $key"
done
echo "kivo(1) names all $(wc -l <<<"$keys") keys"
