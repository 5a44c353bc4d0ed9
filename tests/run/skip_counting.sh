#!/usr/bin/env bash
# Builds tests/run/skipfixture with the project's tavik_test() and checks
# what CTest makes of it: the passing case passed, the skipping case
# skipped, and the case that skipped but then exited with an error failed.
#   skip_counting.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1/tests/run/skipfixture
dir=$2/skip-fixture
rm -rf "$dir" && mkdir -p "$dir"
if ! cmake -S "$src" -B "$dir" >"$dir.log" 2>&1 || ! cmake --build "$dir" >>"$dir.log" 2>&1; then
    cat "$dir.log"; echo "the fixture did not build"; exit 1
fi
out=$(ctest --test-dir "$dir" 2>&1)
echo "$out"
status=0
expect() {
    if grep -qE "SkipFixture\.$1 \.+.*$2" <<<"$out"; then
        echo "ok: $1 $2"
    else
        echo "wrong: $1 is not reported as $2"; status=1
    fi
}
expect Passes "Passed"
expect Skips "Skipped"
expect SkipsThenExitsWithAnError "Failed"
exit $status
