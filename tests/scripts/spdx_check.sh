#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/spdx on a scratch tree: the check names each source file without
# the licence line and fails; the adder puts the line first (after a #!
# line), changes nothing else and keeps a script's mode; then the check
# passes and a second run adds nothing.
set -euo pipefail
SPDX="$1"
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$T/src/sub" "$T/scripts" "$T/build" "$T/data"
printf '#pragma once\nint a();\n' >"$T/src/sub/a.h"
printf '// SPDX-License-Identifier: MIT\nint a() { return 1; }\n' >"$T/src/sub/a.cpp"
printf 'add_library(a a.cpp)\n' >"$T/src/CMakeLists.txt"
printf 'set(X 1)\n' >"$T/data/Extra.cmake"
printf '#!/usr/bin/env bash\necho hi\n' >"$T/scripts/run"
chmod 755 "$T/scripts/run"
printf 'helper() { :; }\n' >"$T/scripts/lib.sh"
printf '#!/usr/bin/env python3\n"""A check."""\n' >"$T/scripts/check"
printf 'int generated();\n' >"$T/build/gen.h" # build folders are not sources
printf 'not a source\n' >"$T/data/notes.txt"

if "$SPDX" --check "$T" 2>"$T.err"; then fail "the check passed on files without the line"; fi
for f in src/sub/a.h src/CMakeLists.txt data/Extra.cmake scripts/run scripts/lib.sh scripts/check; do
  grep -q ": $f\$" "$T.err" || fail "the check does not name $f: $(cat "$T.err")"
done
for f in src/sub/a.cpp build/gen.h data/notes.txt; do
  if grep -q ": $f\$" "$T.err"; then fail "the check names $f"; fi
done
rm -f "$T.err"

"$SPDX" "$T" >/dev/null
[ "$(cat "$T/src/sub/a.h")" = $'// SPDX-License-Identifier: MIT\n#pragma once\nint a();' ] || fail "a.h: $(cat "$T/src/sub/a.h")"
[ "$(cat "$T/src/sub/a.cpp")" = $'// SPDX-License-Identifier: MIT\nint a() { return 1; }' ] || fail "a.cpp changed"
[ "$(cat "$T/src/CMakeLists.txt")" = $'# SPDX-License-Identifier: MIT\nadd_library(a a.cpp)' ] || fail "CMakeLists.txt"
[ "$(cat "$T/scripts/run")" = $'#!/usr/bin/env bash\n# SPDX-License-Identifier: MIT\necho hi' ] || fail "run: $(cat "$T/scripts/run")"
[ "$(head -n 2 "$T/scripts/check")" = $'#!/usr/bin/env python3\n# SPDX-License-Identifier: MIT' ] || fail "check: $(cat "$T/scripts/check")"
[ "$(stat -c %a "$T/scripts/run")" = 755 ] || fail "scripts/run lost its mode"
[ "$(cat "$T/build/gen.h")" = 'int generated();' ] || fail "a build folder was changed"
[ "$(cat "$T/data/notes.txt")" = 'not a source' ] || fail "a text file was changed"

"$SPDX" --check "$T" || fail "the check fails after the adder"
[ -z "$("$SPDX" "$T")" ] || fail "a second run added lines again"
echo "scripts/spdx: check and adder behave"
