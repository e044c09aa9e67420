#!/usr/bin/env bash
# Builds the project and runs every suite: the normal build, the same suites
# under AddressSanitizer and UndefinedBehaviorSanitizer with leaks detected
# (the asan test preset sets the options and the suppressions of
# tools/lsan.supp; the programs the suites start inherit them), the suites that start
# threads under ThreadSanitizer, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
# ZOR_JOBS=N (or CMAKE_BUILD_PARALLEL_LEVEL=N; ZOR_JOBS wins) runs N build
# and test jobs at a time, and the fuzz targets half as many side by side.
jobs=${ZOR_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
export ZOR_FUZZ_JOBS=${ZOR_FUZZ_JOBS:-$(( jobs > 1 ? jobs / 2 : 1 ))}

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target zor_thread_suites
ctest --preset tsan -j "$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run.sh build-fuzz/fuzz "${ZOR_FUZZ_SECONDS:-20}"
