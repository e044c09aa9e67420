#!/usr/bin/env bash
# Runs every built fuzz target for a bounded time, seeded from fuzz/seeds/<name>.
# Targets run side by side, at most ZOR_FUZZ_JOBS (default: half the CPUs) at once.
# fuzz/flags/<name>, when present, holds extra libFuzzer flags for that target.
# Leaks are detected (libFuzzer checks each input that allocated more than it
# freed); only leaks inside third-party libraries are suppressed, by the
# reasoned entries of tools/lsan.supp, as in the sanitizer test run.
# A target that fails leaves its log and the inputs libFuzzer wrote for the
# failure (crash-*, leak-*, timeout-*, oom-*, slow-unit-*) in
# ZOR_FUZZ_ARTIFACTS/<name> (default: fuzz-artifacts beside the targets'
# folder); the folder of a run that passes is removed.
set -euo pipefail
dir=$(cd "$1" && pwd)
secs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
keep=${ZOR_FUZZ_ARTIFACTS:-$(dirname "$dir")/fuzz-artifacts}
jobs=${ZOR_FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1
shopt -s nullglob
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  local f=$1 name work seeds=() flags=()
  name=$(basename "$f")
  [ -f "$here/flags/$name" ] && read -r -a flags <"$here/flags/$name"
  work=$(mktemp -d)
  [ -d "$here/seeds/$name" ] && seeds=("$here/seeds/$name")
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1 \
        LSAN_OPTIONS="suppressions=$here/../tools/lsan.supp:print_suppressions=0" \
        "$f" -max_total_time="$secs" -rss_limit_mb=2048 \
        -timeout=20 -print_final_stats=1 "${flags[@]}" "$work" "${seeds[@]}" >"$work/log" 2>&1); then
    { echo "fuzzing $name for ${secs}s: ok"; grep -E 'stat::number_of_executed_units' "$work/log" || true; } >"$logs/$name.out"
  else
    local saved="$keep/$name" f
    rm -rf "$saved"
    mkdir -p "$saved"
    cp "$work/log" "$saved/log"
    for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
      cp "$f" "$saved/"
    done
    { echo "fuzzing $name for ${secs}s: FAILED (log and failing inputs kept in $saved)"; tail -n 60 "$work/log"; } \
      >"$logs/$name.out"
    touch "$logs/$name.failed"
  fi
  rm -rf "$work"
}

running=0
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  run_one "$f" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
cat "$logs"/*.out
if compgen -G "$logs/*.failed" >/dev/null; then
  exit 1
fi
exit 0
