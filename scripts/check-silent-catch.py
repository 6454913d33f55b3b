#!/usr/bin/env python3
"""Fails when a catch block in the C++ sources swallows its exception unseen.

A catch whose body is empty or holds only comments hides a failure: the
project logs one line for it instead. An expected fallback that has nothing
worth logging says so with a marker comment in the body, e.g.

    } catch (const std::exception&) {
      // nothing to log: a missing file means the defaults
    }

Usage: check-silent-catch.py DIR...   (exit 1 and file:line for each offender)
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".h", ".hpp")
MARKER = re.compile(r"(//|/\*)\s*nothing to log:\s*\S")
CATCH = re.compile(r"\bcatch\s*\(")
RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(')


def code_only(text):
    """The text with comments, string and character literals blanked out.

    Offsets and newlines stay where they were, so positions found in the
    result are positions in the original.
    """
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif c in "RuUL" and RAW_STRING.match(text, i) and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = RAW_STRING.match(text, i)
            close = ")" + m.group(1) + '"'
            end = text.find(close, m.end())
            end = n if end < 0 else end + len(close)
            blank(i, end)
            i = end
        elif c in "\"'":
            # A digit separator (1'000'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum() \
                    and re.search(r"\b\d[\d']*$", text[max(0, i - 32):i]):
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            blank(i, end)
            i = end
        else:
            i += 1
    return "".join(out)


def matching(code, start, opening, closing):
    """Offset just past the bracket closing the one at `start`, or -1."""
    depth = 0
    for k in range(start, len(code)):
        if code[k] == opening:
            depth += 1
        elif code[k] == closing:
            depth -= 1
            if depth == 0:
                return k + 1
    return -1


def silent_catches(text):
    """Line numbers of catch blocks with nothing but blanks and comments."""
    code = code_only(text)
    found = []
    for m in CATCH.finditer(code):
        params_end = matching(code, m.end() - 1, "(", ")")
        if params_end < 0:
            continue
        k = params_end
        while k < len(code) and code[k].isspace():
            k += 1
        if k >= len(code) or code[k] != "{":
            continue
        body_end = matching(code, k, "{", "}")
        if body_end < 0:
            continue
        if code[k + 1:body_end - 1].strip():
            continue  # the body does something
        if MARKER.search(text[k + 1:body_end - 1]):
            continue  # an expected fallback, said so
        found.append(text.count("\n", 0, m.start()) + 1)
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    offenders = []
    for top in argv[1:]:
        paths = [top] if os.path.isfile(top) else [
            os.path.join(root, name)
            for root, dirs, files in os.walk(top)
            for name in files
            if name.endswith(SOURCE_SUFFIXES)
        ]
        if not paths:
            print(f"no C++ sources under {top}", file=sys.stderr)
            return 2
        for path in sorted(paths):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            offenders += [f"{path}:{line}" for line in silent_catches(text)]
    for o in offenders:
        print(f"{o}: catch swallows the failure without a log line "
              "(log it, or mark an expected fallback with '// nothing to log: <why>')")
    if offenders:
        print(f"{len(offenders)} silent catch block(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
