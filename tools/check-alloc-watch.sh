#!/usr/bin/env bash
# Every public call of the crypto library's signing, certificate and PSE
# part watches OpenSSL's failed allocations from its start: each function
# exported from src/zorcrypto/zcr{core,sign,cert,more,pse}.cpp (ZCR_EXPORT)
# must make "const CallWatch watch;" its first statement; the exported
# names of the library (its version script lets Ssf*, zorcr_*, zorsecu_*
# and zor_* out) are defined only by such functions or by the TLS layer
# (zcrtls.cpp). A failure inside the call
# after which an allocation failed is then memory.
# Usage: tools/check-alloc-watch.sh [SOURCE_DIR]   (default: the checkout
# this script lies in). Exit 1 on a finding, naming file and line.
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2
exec python3 - <<'PY'
import re
import sys

WATCHED = ["core", "sign", "cert", "more", "pse"]
found = []
exported = set()
for part in WATCHED + ["tls"]:
    path = "src/zorcrypto/zcr%s.cpp" % part
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("ZCR_EXPORT "):
            i += 1
            continue
        m = re.search(r"(\w+)\s*\(", lines[i])
        name = m.group(1) if m else "?"
        exported.add(name)
        start = i
        while i < len(lines) and not lines[i].rstrip().endswith("{"):
            i += 1
        i += 1
        # The first statement of the body (comments skipped).
        while i < len(lines) and (lines[i].strip() == "" or lines[i].strip().startswith("//")):
            i += 1
        if part in WATCHED and (i >= len(lines) or lines[i].strip() != "const CallWatch watch;"):
            found.append("%s:%d: %s does not take the call's watch first" % (path, start + 1, name))
count = len(exported)
if count < 60:
    found.append("only %d exported functions found: the check no longer reads the sources" % count)
# A function of these parts declared extern "C" elsewhere in them is one
# of the exported ones (no name leaves the library another way).
for part in WATCHED:
    src = open("src/zorcrypto/zcr%s.cpp" % part, encoding="utf-8").read()
    for m in re.finditer(r'^extern "C"[^\n]*?(\w+)\s*\(', src, re.M):
        if m.group(1) not in exported:
            found.append("src/zorcrypto/zcr%s.cpp: %s is exported without ZCR_EXPORT" % (part, m.group(1)))
for f in found:
    print(f)
sys.exit(1 if found else 0)
PY
