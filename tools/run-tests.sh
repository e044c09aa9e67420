#!/usr/bin/env bash
# Builds the project and runs every suite: the normal build, a check that no
# C++ exception leaves a function with C linkage (clang-tidy over the
# sources, tools/check-exception-escape.sh), the same suites
# under AddressSanitizer and UndefinedBehaviorSanitizer with leaks detected
# (the asan test preset sets the options and the suppressions of
# tools/lsan.supp; the programs the suites start inherit them), the suites that start
# threads under ThreadSanitizer, and a short run of every fuzz target.
# Every stage runs, also after one has failed (a stage whose build failed
# runs no tests); a summary of the stages closes the output, with the wall
# time of each stage and the processor time (user + system) of the processes
# it ran, and the exit status is 1 when any stage failed.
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

# child_cpu: sets cpu to the processor seconds (user + system) that the
# processes this shell waited for have used so far. `times` runs in this
# shell itself: in a subshell it would count that subshell's children.
child_cpu() {
  times > "$times_file"
  cpu=$(awk 'NR == 2 {
      t = 0
      for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
      printf "%.0f", t
    }' "$times_file")
}

# stage NAME COMMAND...: runs the command and records how it ended and what
# it took.
stage() {
  local name=$1 rc t0 c0 took
  shift
  echo "=== $name"
  t0=$SECONDS
  child_cpu
  c0=$cpu
  "$@"
  rc=$?
  child_cpu
  took=$(printf '%5d s wall %6d s CPU' $((SECONDS - t0)) $((cpu - c0)))
  if [ "$rc" -eq 0 ]; then
    summary+=("$(printf '%-13s %s  %s' passed "$took" "$name")")
    passed=$((passed + 1))
  else
    summary+=("$(printf '%-13s %s  %s' "FAILED ($rc)" "$took" "$name")")
    failed=$((failed + 1))
  fi
  return "$rc"
}

# not_run NAME: a stage left out because the build it needs failed.
not_run() {
  summary+=("$(printf '%-13s %s  %s' "NOT RUN" "                         " "$1 (its build failed)")")
  failed=$((failed + 1))
}

if stage "default: build" sh -c "cmake --preset default >/dev/null && cmake --build --preset default -j $jobs"; then
  stage "default: tests" ctest --preset default -j "$jobs"
  stage "exception escape" env ZOR_JOBS="$jobs" tools/check-exception-escape.sh build
else
  not_run "default: tests"
  not_run "exception escape"
fi

if stage "asan: build" sh -c "cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"; then
  stage "asan: tests" ctest --preset asan -j "$jobs"
else
  not_run "asan: tests"
fi

if stage "tsan: build" sh -c "cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $jobs --target zor_thread_suites"; then
  stage "tsan: tests" ctest --preset tsan -j "$jobs"
else
  not_run "tsan: tests"
fi

if stage "fuzz: build" sh -c "cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $jobs"; then
  stage "fuzz: run" bash fuzz/run.sh build-fuzz/fuzz "${ZOR_FUZZ_SECONDS:-10}"
else
  not_run "fuzz: run"
fi

echo
echo "=== Summary of the stages (wall time; CPU: user + system of the stage's processes, on $(nproc) CPUs, $jobs jobs)"
for line in "${summary[@]}"; do
  echo "  $line"
done
child_cpu
echo "  total: $((SECONDS - started)) s wall, $cpu s CPU"
echo "Stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
