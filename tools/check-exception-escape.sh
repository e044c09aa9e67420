#!/usr/bin/env bash
# No C++ exception may leave a function with C linkage: the libraries' C
# interfaces answer a code, and the C callers that reach them cannot catch.
# Lists every function with C linkage that the built libraries define (nm),
# and runs clang-tidy's exception-escape check over every source under src/
# with those functions as ones that must not throw (and, as the check does
# by itself, destructors, move operations, swap and main).  The C++
# library's allocation and length failures are made visible to the analysis
# by tools/tidy/std-throws.h.
# The same run (one parse per file) has clang-tidy's no-recursion check list
# every function that lies on a recursive call chain within its file: each
# must stand in tools/tidy/recursion-bounded.txt, one line per function,
# `file:function  why its depth is bounded`, so that no depth that input
# decides slips in unreviewed. A listed function that is no longer found
# fails as well, so that the list stays true.
# Usage: tools/check-exception-escape.sh [BUILD_DIR]   (default: build; it
# needs compile_commands.json and the built libraries). Exit 1 on a finding.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${ZOR_JOBS:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-exception-escape: $build/compile_commands.json is missing (configure first)" >&2
  exit 2
fi
libs=$(find "$build/src" -maxdepth 1 \( -name 'lib*.a' -o -name 'lib*.so' \) | sort)
if [ -z "$libs" ]; then
  echo "check-exception-escape: no libraries under $build/src (build first)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086
nm --defined-only $libs 2>/dev/null | awk '$2 ~ /^[TW]$/ && $3 !~ /^_Z/ {print $3}' | sort -u > "$work/cfuncs"
{
  echo 'Checks: "-*,bugprone-exception-escape,misc-no-recursion"'
  echo 'WarningsAsErrors: ""'
  echo 'CheckOptions:'
  echo '  - key: bugprone-exception-escape.FunctionsThatShouldNotThrow'
  printf '    value: "%s"\n' "$(paste -sd, "$work/cfuncs")"
} > "$work/tidy.yaml"
find src -name '*.cpp' | sort |
  xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet --config-file="$work/tidy.yaml" \
    --extra-arg=-include --extra-arg="$PWD/tools/tidy/std-throws.h" 2>/dev/null |
  grep -E 'warning: .*\[(bugprone-exception-escape|misc-no-recursion)\]' | sed "s#^$PWD/##" | sort -u > "$work/warnings"
grep -F '[bugprone-exception-escape]' "$work/warnings" > "$work/all"
# The assignment operators a struct of strings gets from the compiler are
# reported at the struct's head: moving a string with the standard
# allocator never throws, only the analysis cannot tell.
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  at=${rest%%:*}
  case $line in
    *"in function 'operator='"*)
      if sed -n "${at}p" "$file" | grep -qE '^[[:space:]]*(struct|class)[[:space:]]'; then
        continue
      fi
      ;;
  esac
  echo "$line"
done < "$work/all" > "$work/findings"
n=$(wc -l < "$work/findings")
# Recursion: file and function name, so that moved lines match.
bounded=tools/tidy/recursion-bounded.txt
grep -F '[misc-no-recursion]' "$work/warnings" |
  sed -nE "s#^([^:]+):[0-9]+:[0-9]+: warning: function '([^']+)' is within a recursive call chain.*#\1:\2#p" |
  sort -u > "$work/recursive"
sed -E 's/#.*//; s/^[[:space:]]+//' "$bounded" | awk 'NF {print $1}' | sort -u > "$work/listed"
comm -23 "$work/recursive" "$work/listed" > "$work/new"
comm -13 "$work/recursive" "$work/listed" > "$work/gone"
r=$(wc -l < "$work/recursive")
k=$(wc -l < "$work/new")
g=$(wc -l < "$work/gone")
echo "check-exception-escape: $(wc -l < "$work/cfuncs") functions with C linkage, $n findings;" \
  "$r recursive functions, $k new, $g listed but not found"
cat "$work/findings"
awk -v f="$bounded" '{print "recursive, not listed in " f ": " $0}' "$work/new"
awk -v f="$bounded" '{print "listed in " f " but not found recursive: " $0}' "$work/gone"
[ "$n" -eq 0 ] && [ "$k" -eq 0 ] && [ "$g" -eq 0 ]
