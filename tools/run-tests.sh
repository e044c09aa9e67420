#!/usr/bin/env bash
# Builds the project and runs every suite: the normal build, clang-tidy over
# the sources (tools/check-exception-escape.sh: no C++ exception leaves a
# function with C linkage, and every recursive function is one listed, with
# what bounds its depth, in tools/tidy/recursion-bounded.txt), the same suites
# under AddressSanitizer and UndefinedBehaviorSanitizer with leaks detected
# (the asan test preset sets the options and the suppressions of
# tools/lsan.supp; the programs the suites start inherit them), the suites that start
# threads under ThreadSanitizer, and a short run of every fuzz target.
# Every stage runs, also after one has failed (a stage whose build failed
# runs no tests); the later builds, the clang-tidy check and the fuzz run
# run beside the test stages before them, at a lower priority. A summary of
# the stages closes the output, with the wall time of each stage and the
# processor time (user + system) of the processes it ran, and the exit
# status is 1 when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
# ZOR_JOBS=N (or CMAKE_BUILD_PARALLEL_LEVEL=N; ZOR_JOBS wins) runs N build
# and test jobs at a time, and as many fuzz targets side by side (each
# fuzzes on one thread).
jobs=${ZOR_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
export ZOR_FUZZ_JOBS=${ZOR_FUZZ_JOBS:-$jobs}

summary=()
passed=0
failed=0
started=$SECONDS
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
declare -A bg_pid bg_log bg_tf bg_t0

# timed FILE COMMAND...: runs the command; then writes to FILE what `times`
# says of the processes it ran and the time it ended. Called in a subshell of
# its own, so that `times` counts the command's processes alone, also while
# other stages run beside it.
timed() {
  local f=$1 rc
  shift
  "$@"
  rc=$?
  { times; date +%s; } > "$f"
  return "$rc"
}

# cpu_of FILE: the processor seconds (user + system) timed wrote to FILE.
cpu_of() {
  awk 'NR == 2 {
      t = 0
      for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
      printf "%.0f", t
    }' "$1"
}

# record NAME RC WALL CPU [NOTE]: a line of the summary.
record() {
  local took
  took=$(printf '%5d s wall %6d s CPU' "$3" "$4")
  if [ "$2" -eq 0 ]; then
    summary+=("$(printf '%-13s %s  %s%s' passed "$took" "$1" "${5:-}")")
    passed=$((passed + 1))
  else
    summary+=("$(printf '%-13s %s  %s%s' "FAILED ($2)" "$took" "$1" "${5:-}")")
    failed=$((failed + 1))
  fi
}

# stage NAME COMMAND...: runs the command and records how it ended and what
# it took.
stage() {
  local name=$1 rc t0 tf
  shift
  echo "=== $name"
  t0=$SECONDS
  tf=$(mktemp)
  (timed "$tf" "$@")
  rc=$?
  record "$name" "$rc" $((SECONDS - t0)) "$(cpu_of "$tf")"
  rm -f "$tf"
  return "$rc"
}

# beside NAME COMMAND...: starts a stage that runs while the following ones
# run, at a lower priority (nice), so that it takes the processors the
# foreground stage's tests leave idle, not the ones they ask for. Its output
# is kept and shown when the stage is collected.
beside() {
  local name=$1
  shift
  bg_t0[$name]=$(date +%s)
  bg_log[$name]=$(mktemp)
  bg_tf[$name]=$(mktemp)
  (timed "${bg_tf[$name]}" nice -n 10 "$@") > "${bg_log[$name]}" 2>&1 &
  bg_pid[$name]=$!
}

# collect NAME: waits for a stage started by beside, shows its output and
# records how it ended and what it took (its wall time from its start to
# its end, beside the other stages).
collect() {
  local name=$1 rc
  wait "${bg_pid[$name]}"
  rc=$?
  echo "=== $name (ran beside the stages above)"
  cat "${bg_log[$name]}"
  record "$name" "$rc" $(($(tail -n 1 "${bg_tf[$name]}") - bg_t0[$name])) "$(cpu_of "${bg_tf[$name]}")" " (beside)"
  rm -f "${bg_log[$name]}" "${bg_tf[$name]}"
  return "$rc"
}

# not_run NAME: a stage left out because the build it needs failed.
not_run() {
  summary+=("$(printf '%-13s %s  %s' "NOT RUN" "                         " "$1 (its build failed)")")
  failed=$((failed + 1))
}

# The builds of the later presets and the clang-tidy check run beside the
# test stages before them: tests wait on processes, time-outs and peers
# and leave processors idle, which the lower-priority builds fill.
if stage "default: build" sh -c "cmake --preset default >/dev/null && cmake --build --preset default -j $jobs"; then
  beside "clang-tidy checks" env ZOR_JOBS="$jobs" tools/check-exception-escape.sh build
  beside "asan: build" sh -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
  stage "default: tests" ctest --preset default -j "$jobs"
  collect "clang-tidy checks"
else
  not_run "default: tests"
  not_run "clang-tidy checks"
  beside "asan: build" sh -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
fi

if collect "asan: build"; then
  beside "tsan: build" sh -c "cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $jobs --target zor_thread_suites"
  beside "fuzz: build" sh -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $jobs"
  stage "asan: tests" ctest --preset asan -j "$jobs"
else
  not_run "asan: tests"
  beside "tsan: build" sh -c "cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $jobs --target zor_thread_suites"
  beside "fuzz: build" sh -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $jobs"
fi

fuzz_built=0
collect "fuzz: build" && fuzz_built=1
if collect "tsan: build"; then
  [ "$fuzz_built" -eq 1 ] && beside "fuzz: run" bash fuzz/run.sh build-fuzz/fuzz "${ZOR_FUZZ_SECONDS:-10}"
  stage "tsan: tests" ctest --preset tsan -j "$jobs"
else
  not_run "tsan: tests"
  [ "$fuzz_built" -eq 1 ] && beside "fuzz: run" bash fuzz/run.sh build-fuzz/fuzz "${ZOR_FUZZ_SECONDS:-10}"
fi
if [ "$fuzz_built" -eq 1 ]; then
  collect "fuzz: run"
else
  not_run "fuzz: run"
fi

echo
echo "=== Summary of the stages (wall time; CPU: user + system of the stage's processes, on $(nproc) CPUs, $jobs jobs; a stage marked (beside) ran at a lower priority beside the stages before it)"
for line in "${summary[@]}"; do
  echo "  $line"
done
times > "$times_file"
echo "  total: $((SECONDS - started)) s wall, $(cpu_of "$times_file") s CPU"
echo "Stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
