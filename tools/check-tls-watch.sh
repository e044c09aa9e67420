#!/usr/bin/env bash
# Every exported function of the crypto library's TLS half
# (src/zorcrypto/zcrtls.cpp) takes the allocation watch when it starts: the
# first statement of its body (inside the function-try-block, when it has
# one) is "TlsCall call;". A failure of such a call after an allocation
# inside OpenSSL failed is then a failure for memory, and the TLS layer
# answers SSSLERR_OUT_OF_MEMORY instead of blaming the peer.
# Usage: tools/check-tls-watch.sh [SOURCE_DIR [FILE]]   (default: the
# checkout this script lies in, and its src/zorcrypto/zcrtls.cpp). Exit 1 on
# a finding, naming file, line and function.
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
file=${2:-"$root/src/zorcrypto/zcrtls.cpp"}
exec python3 - "$file" <<'PY'
import re
import sys

path = sys.argv[1]
try:
    with open(path, encoding="utf-8", errors="replace") as fh:
        lines = fh.read().splitlines()
except OSError as e:
    print("%s: cannot be read: %s" % (path, e))
    sys.exit(2)
found = []
exports = 0
name_re = re.compile(r"([A-Za-z_]\w*)\s*\(")
i = 0
while i < len(lines):
    line = lines[i]
    if not line.startswith("ZCR_EXPORT"):
        i += 1
        continue
    exports += 1
    start = i
    m = name_re.search(line[len("ZCR_EXPORT"):])
    name = m.group(1) if m else "?"
    # The line that opens the body: one ending in "{" (also "try {").
    j = i
    while j < len(lines) and not lines[j].split("//", 1)[0].rstrip().endswith("{"):
        if lines[j].rstrip().endswith(";"):
            break  # a declaration, not a definition
        j += 1
    if j >= len(lines) or not lines[j].split("//", 1)[0].rstrip().endswith("{"):
        i = j + 1
        continue
    head = lines[j].split("//", 1)[0].rstrip()
    if head.count("{") > 1 or "}" in head:
        found.append("%s:%d: %s: a body on one line cannot take the watch first" % (path, start + 1, name))
        i = j + 1
        continue
    k = j + 1
    while k < len(lines) and (not lines[k].strip() or lines[k].strip().startswith("//")):
        k += 1
    if k >= len(lines) or lines[k].strip() != "TlsCall call;":
        found.append("%s:%d: %s does not take the watch first (\"TlsCall call;\")" % (path, start + 1, name))
    i = k
if exports == 0:
    found.append("%s: no exported function found" % path)
for f in found:
    print(f)
sys.exit(1 if found else 0)
PY
