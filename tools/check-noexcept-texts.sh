#!/usr/bin/env bash
# A failure path of the crypto library or the TLS layer above it must not
# throw: a text made there with std::string (a constructor, to_string,
# operator+ on texts, a call answering one) throws std::bad_alloc when
# memory is short, and thrown out of a noexcept function (or an exported
# function without its try) it ends the process. This check reads every
# such function of src/zorcrypto/*.cpp and src/sec/sssl/*.cpp (a function
# marked noexcept, a destructor, an exported function whose body is no
# function-try-block) and names each line in it that makes a text that
# way. Such a path uses a fixed text (fail(code, "...")) or the noexcept
# HeapText try* functions.
# Usage: tools/check-noexcept-texts.sh [SOURCE_DIR]   (default: the
# checkout this script lies in). Exit 1 on a finding, naming file and line.
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2
exec python3 - "${@:2}" <<'PY'
import glob
import re
import sys

# What makes a std::string (or another allocating text) on a line.
MAKES = [
    (re.compile(r"\bstd::(string|to_string|vector|ostringstream)\b"), "std:: text or container"),
    (re.compile(r"\bto_string\s*\("), "to_string"),
    (re.compile(r"\"\s*\+\s*[A-Za-z_(]"), "operator+ on a text"),
    (re.compile(r"[A-Za-z_)\]]\s*\+\s*\""), "operator+ on a text"),
    (re.compile(r"\b(lastText|lastShownText|nameText|timeText|derOf)\s*\("), "call answering a std::string"),
    (re.compile(r"\.str\s*\(\s*\)"), "HeapText::str()"),
    (re.compile(r"\b(failCause|failSigner)\s*\("), "fail with a std::string text"),
]


def strip(line):
    # Comments and the insides of character literals are not code.
    line = re.sub(r"//.*", "", line)
    line = re.sub(r"'(\\.|[^'\\])'", "' '", line)
    return line


def body_end(lines, i):
    """Index of the line closing the body opened on or after line i."""
    depth = 0
    opened = False
    while i < len(lines):
        text = re.sub(r'"(\\.|[^"\\])*"', '""', strip(lines[i]))
        for ch in text:
            if ch == "{":
                depth += 1
                opened = True
            elif ch == "}":
                depth -= 1
                if opened and depth == 0:
                    return i
        i += 1
    return i


found = []
functions = 0
files = sorted(glob.glob("src/zorcrypto/*.cpp") + glob.glob("src/sec/sssl/*.cpp"))
headers = sorted(glob.glob("src/zorcrypto/*.h") + glob.glob("src/sec/sssl/*.h"))
# A function whose text parameter is only ever a std::string makes one of a
# fixed text too: calling it is making a text.
taking_string = set()
taking_chars = set()
for path in files + headers:
    src = open(path, encoding="utf-8").read()
    for m in re.finditer(r"\b(\w+)\s*\(([^;{)]*)\)", src):
        params = m.group(2)
        if re.search(r"const std::string\s*&", params):
            taking_string.add(m.group(1))
        elif re.search(r"const char\s*\*", params):
            taking_chars.add(m.group(1))
string_only = taking_string - taking_chars - {"if", "while", "for", "return", "sizeof"}
if string_only:
    MAKES.append((re.compile(r"\b(%s)\s*\(" % "|".join(sorted(string_only))), "call taking a std::string"))
for path in files:
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        line = strip(lines[i])
        head = None
        # A definition's head ends with "{" (possibly after noexcept or try).
        if re.match(r"^\s*(ZCR_EXPORT|extern \"C\")\b", line) or re.match(r"^[A-Za-z_].*\)\s*(const\s*)?noexcept\b", line) \
                or re.match(r"^\s*[A-Za-z_:]*~\w+\s*\(", line) or re.match(r"^\s+\w.*\)\s*(const\s*)?noexcept\s*(override\s*)?\{", line):
            j = i
            sig = line
            while j < len(lines) and "{" not in strip(lines[j]) and ";" not in strip(lines[j]):
                j += 1
                sig += " " + strip(lines[j]) if j < len(lines) else ""
            if j >= len(lines) or ";" in strip(lines[j]).split("{")[0]:
                i += 1
                continue
            sig = sig.split("{")[0] + "{"
            exported = re.match(r"^\s*(ZCR_EXPORT|extern \"C\")", sig) is not None
            guarded = re.search(r"\btry\s*\{$", sig) is not None
            marked = re.search(r"\)\s*(const\s*)?noexcept\b", sig) is not None or "~" in sig.split("(")[0]
            if marked or (exported and not guarded):
                end = body_end(lines, i)
                functions += 1
                m = re.search(r"([~\w:]+)\s*\(", sig)
                name = m.group(1) if m else "?"
                # Lines inside a try block of the body are guarded.
                k = i
                guard_depth = None
                depth = 0
                while k <= end and k < len(lines):
                    text = strip(lines[k])
                    code = re.sub(r'"(\\.|[^"\\])*"', '""', text)
                    if guard_depth is None and re.search(r"\btry\s*\{", code) and k != i:
                        guard_depth = depth
                    if guard_depth is None and k != i:
                        for rx, what in MAKES:
                            if rx.search(text):
                                found.append("%s:%d: %s in %s, which must not throw: %s"
                                             % (path, k + 1, what, name, lines[k].strip()))
                                break
                    for ch in code:
                        if ch == "{":
                            depth += 1
                        elif ch == "}":
                            depth -= 1
                            if guard_depth is not None and depth <= guard_depth:
                                guard_depth = None
                    # "} catch (...) {" closes the guarded part.
                    k += 1
                i = end + 1
                continue
        i += 1
if functions < 40:
    found.append("only %d functions read: the check no longer reads the sources" % functions)
for f in found:
    print(f)
if "-v" in sys.argv:
    print("%d functions read; taking only a std::string: %s" % (functions, " ".join(sorted(string_only))))
sys.exit(1 if found else 0)
PY
