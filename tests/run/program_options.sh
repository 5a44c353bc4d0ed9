#!/usr/bin/env bash
# Every bench and tool answers --help with its usage on standard output
# (exit 0) and refuses an unknown option (exit 2), starting nothing.
#   program_options.sh PROGRAM...   (a .sh program runs with bash)
set -uo pipefail
fail=0
for p in "$@"; do
  run=("$p")
  case "$p" in *.sh) run=(bash "$p") ;; esac
  ok=1
  out=$(timeout 20 "${run[@]}" --help 2>/dev/null); rc=$?
  if [ "$rc" != 0 ] || [ -z "$out" ]; then
    echo "FAILED: $(basename "$p") --help: exit $rc, output: ${out:0:200}"; ok=0
  fi
  err=$(timeout 20 "${run[@]}" --no-such-option 2>&1 >/dev/null); rc=$?
  if [ "$rc" != 2 ]; then
    echo "FAILED: $(basename "$p") --no-such-option: exit $rc (want 2): ${err:0:200}"; ok=0
  fi
  if [ "$ok" = 1 ]; then echo "ok: $(basename "$p")"; else fail=1; fi
done
exit $fail
