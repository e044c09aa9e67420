#!/usr/bin/env bash
# The tool's main job on an example: pack a small tree, list it, test it and
# unpack it elsewhere, then compare.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ZORMUV:-$PWD/build/src/zormuv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/sub"
cp README.md "$work/tree/"
head -c 200000 /dev/urandom >"$work/tree/sub/random.bin"
seq 1 50000 >"$work/tree/sub/numbers.txt"
ln -s numbers.txt "$work/tree/sub/link"
# -r stores the link as a link, so that it comes back as one and diff -r
# compares like with like; without -r the tool would store numbers.txt
# a second time under the name link.
(cd "$work" && "$bin" -cvrf example.lum tree)
(cd "$work" && "$bin" -tvf example.lum)
(cd "$work" && "$bin" -dvf example.lum)
mkdir "$work/out"
(cd "$work/out" && "$bin" -xvf ../example.lum)
diff -r "$work/tree" "$work/out/tree" && echo "example: round trip identical"
