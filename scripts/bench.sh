#!/usr/bin/env bash
# Runs every benchmark; each prints "NAME: VALUE UNIT" lines.
set -euo pipefail
build=${1:-build}
status=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" || status=1
done
exit $status
