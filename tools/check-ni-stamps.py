#!/usr/bin/env python3
"""Checks that the location stamps of the network interface's warnings and
error records name the line of the check that failed.

A function that is handed the reporting function's name by its caller (a
parameter `fn`) reports a failure its caller found: when it stamps its own
line (__LINE__, or a macro that expands to it), every caller's failure gets
the same stamp. Such helpers take the line from their caller instead.
A helper that makes checks of its own, each at its own line, says so with
the comment "/* stamps: own checks */" on the line before its definition.

Usage: check-ni-stamps.py DIR...   (exit 1 and one line per finding)
"""
import glob
import os
import re
import sys

MARK = "/* stamps: own checks */"
FN_PARAM = re.compile(r"\bconst\s+char\s*\*\s*(?:const\s+)?fn\b")


def strip(text):
    """Comments and string literals blanked out, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j]) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def stamping_macros(paths):
    """Names of function-like macros whose expansion holds __LINE__."""
    names = set()
    for p in paths:
        text = open(p, encoding="utf-8", errors="replace").read().replace("\\\n", " ")
        for m in re.finditer(r"^\s*#\s*define\s+(\w+)\s*\(([^)]*)\)(.*)$", text, re.M):
            if "__LINE__" in m.group(3):
                names.add(m.group(1))
    return names


def functions(code):
    """(name, start offset, parameter text, body start, body end) of every
    function definition: a parameter list followed by a brace block."""
    for m in re.finditer(r"([A-Za-z_][\w:~]*)\s*\(", code):
        name = m.group(1)
        if name in ("if", "for", "while", "switch", "return", "sizeof", "catch", "defined"):
            continue
        # The parameter list.
        depth, i = 1, m.end()
        while i < len(code) and depth:
            depth += {"(": 1, ")": -1}.get(code[i], 0)
            i += 1
        params = code[m.end():i - 1]
        j = i
        while j < len(code) and code[j] in " \t\n":
            j += 1
        # Qualifiers and an initialiser list are not in these sources'
        # helpers: a body must follow the list (or "const", "noexcept").
        tail = re.match(r"(?:const|noexcept|override|\s)*\{", code[j:])
        if not tail:
            continue
        b = j + tail.end() - 1
        depth, k = 1, b + 1
        while k < len(code) and depth:
            depth += {"{": 1, "}": -1}.get(code[k], 0)
            k += 1
        yield name, m.start(), params, b, k


def check_file(path, macros):
    raw = open(path, encoding="utf-8", errors="replace").read()
    code = strip(raw)
    lines = raw.split("\n")
    found = []
    stamp = re.compile(r"\b__LINE__\b" + "".join(r"|\b%s\s*\(" % re.escape(m) for m in sorted(macros)))
    for name, start, params, b, e in functions(code):
        if not FN_PARAM.search(params):
            continue
        body = code[b:e]
        hit = stamp.search(body)
        if not hit:
            continue
        line = code.count("\n", 0, start) + 1
        before = lines[line - 2].strip() if line >= 2 else ""
        if before == MARK:
            continue
        at = code.count("\n", 0, b + hit.start()) + 1
        found.append("%s:%d: %s reports under its caller's name but stamps its own line %d"
                     % (path, line, name, at))
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    files = []
    for d in argv[1:]:
        files += sorted(glob.glob(os.path.join(d, "*.cpp")))
    macros = set()
    for d in argv[1:]:
        macros |= stamping_macros(sorted(glob.glob(os.path.join(d, "*.h"))) + sorted(glob.glob(os.path.join(d, "*.cpp"))))
    found = []
    for f in files:
        found += check_file(f, macros)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
