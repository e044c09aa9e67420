#!/usr/bin/env bash
# Runs every built fuzz target for a bounded time, seeded from fuzz/seeds/<name>.
set -euo pipefail
dir=$(cd "$1" && pwd)
secs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
status=0
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=()
  [ -d "$here/seeds/$name" ] && seeds=("$here/seeds/$name")
  echo "fuzzing $name for ${secs}s"
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$f" -max_total_time="$secs" -rss_limit_mb=2048 \
        -timeout=20 -print_final_stats=1 "$work" "${seeds[@]}" >"$work/log" 2>&1); then
    tail -n 60 "$work/log"
    status=1
  else
    grep -E 'stat::number_of_executed_units' "$work/log" || true
  fi
  rm -rf "$work"
done
exit $status
