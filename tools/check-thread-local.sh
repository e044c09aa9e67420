#!/usr/bin/env bash
# No thread-local object may need a destructor: glibc registers one per
# thread on first use (it ends the process when that registration cannot
# allocate), and a library loaded with dlopen would run it after it may
# have been unloaded. Every thread_local or __thread declaration in the
# sources must be of a scalar or pointer type, or of a class type whose
# trivial destructor the same file asserts:
#   static_assert(std::is_trivially_destructible_v<Type>);
# Usage: tools/check-thread-local.sh [SOURCE_DIR]   (default: the checkout
# this script lies in). Exit 1 on a finding, naming file and line.
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2
exec python3 - <<'PY'
import os
import re
import sys

SCALARS = {"bool", "char", "short", "int", "long", "unsigned", "signed", "float", "double", "size_t", "ssize_t",
           "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "intptr_t",
           "uintptr_t", "pid_t", "time_t", "off_t", "std::size_t", "std::int64_t", "std::uint64_t"}
QUALIFIERS = {"static", "inline", "constinit", "constexpr", "const", "volatile", "extern", "thread_local", "__thread"}
DECL = re.compile(r"\b(thread_local|__thread)\b")
found = []
for top in ("src", "tests", "tools", "bench", "fuzz"):
    for d, _, files in os.walk(top):
        for f in sorted(files):
            if not f.endswith((".c", ".cc", ".cpp", ".h", ".hpp")):
                continue
            path = os.path.join(d, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            asserted = set(re.findall(r"static_assert\(\s*std::is_trivially_destructible(?:_v<\s*([\w:]+)\s*>|<\s*([\w:]+)\s*>::value)",
                                      text))
            asserted = {a or b for a, b in asserted}
            for n, line in enumerate(text.splitlines(), 1):
                code = line.split("//", 1)[0]
                if not DECL.search(code) or code.lstrip().startswith("*"):
                    continue
                # The declaration up to its name: drop attributes, the
                # initialiser and the qualifiers.
                head = re.sub(r"__attribute__\s*\(\(.*?\)\)|\bZCR_TLS\b", " ", code)
                head = re.split(r"[=;{\[]", head, 1)[0]
                if "*" in head:
                    continue  # a pointer
                words = [w for w in head.replace("&", " ").split() if w not in QUALIFIERS]
                if len(words) < 2:
                    found.append("%s:%d: cannot read the declaration: %s" % (path, n, line.strip()))
                    continue
                type_words = words[:-1]
                if all(w in SCALARS for w in type_words):
                    continue
                type_name = " ".join(type_words)
                if type_name in asserted:
                    continue
                found.append("%s:%d: thread-local %s is not asserted trivially destructible: %s"
                             % (path, n, type_name, line.strip()))
for f in found:
    print(f)
if found:
    print("check-thread-local: %d finding(s)" % len(found), file=sys.stderr)
    sys.exit(1)
print("check-thread-local: no thread-local object needs a destructor")
PY
