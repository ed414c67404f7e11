#!/usr/bin/env python3
"""Finds C++ functions whose body is longer than a bound, by scanning braces: no compiler, no
compile database, so it covers code that this machine cannot build (platform/win32/).

A body's length is counted as clang-tidy's readability-function-size counts it: the line of its
closing brace minus the line of its opening brace. Comments, string and character literals and
preprocessor lines are blanked first. At namespace and class scope, a brace opens a function body
when the text before it ends with a parameter list (and its qualifiers, a trailing return type
or a constructor's member initialisers), or a lambda when that text is an initialiser; a
namespace, class, struct, union or extern "C" block is scanned further; anything else (an enum,
an initialiser list) is skipped. Lambdas and local classes count as part of the function that
holds them, as they are read there.

Checked against clang-tidy on the Linux files: the same functions and lengths, except that
clang-tidy passes over bodies of functions that a macro declares (GoogleTest's TEST), which this
scan measures. Both branches of an #if are read, so a file must not open a brace in each branch.

Usage: function-lengths.py [--max N] [--all] FILE...
prints each longer function (with --all, every function) and ends with 1 if any is longer, with 2
if a file can't be read or scanned.
"""
import argparse
import re
import sys

CONTROL = {"if", "for", "while", "switch", "catch", "do", "else", "try"}
QUALIFIERS = {"const", "volatile", "noexcept", "throw", "()", "override", "final", "mutable", "&", "&&"}


def blank(text):
    """Comments, literals and preprocessor lines as spaces; newlines kept, so lines still count."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and text[j] != "\n":
                j += 2 if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n" else 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        raw = re.match(r'(?:u8|[uUL])?R"([^ ()\\\t\n]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i + raw.end())
            j = n if end < 0 else end + len(raw.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
            continue
        prefix = re.search(r"\b(u8|[uUL])'$", text[max(0, i - 3):i + 1])
        if c == "'" and i > 0 and text[i - 1].isalnum() and not prefix:
            out.append(" ")  # a digit separator: 1'000'000
            i += 1
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c)
            i = j
            continue
        out.append(c)
        i += 1
    return "".join(out)


def top_level(head):
    """The head with the inside of every outermost (...) and [...] left out; operators as operator_."""
    out, depth = [], 0
    for c in head:
        if c in "([":
            if depth == 0:
                out.append(c)
            depth += 1
        elif c in ")]" and depth > 0:
            depth -= 1
            if depth == 0:
                out.append(c)
        elif depth == 0:
            out.append(c)
    return re.sub(r"\boperator\s*(\(\)|[^\w\s(]+)", "operator_", "".join(out))


def words(head):
    return re.findall(r"[A-Za-z_]\w*", head)


def classify(head, before):
    """What the brace after head opens: 'function', 'container', 'member-init' or 'other'."""
    flat = top_level(head)
    first = next(iter(words(re.sub(r"\btemplate\s*<[^{};]*?>", " ", flat))), "")
    if first in ("namespace", "extern") or re.match(r"^\s*(template\s*<.*>\s*)?(class|struct|union)\b", flat, re.S):
        if "(" not in flat or first in ("namespace", "extern"):
            return "container"
    if first == "enum" or first in CONTROL:
        return "other"
    # A constructor's member initialisers: X::X(...) : a(b), c{d} { ... }
    init = re.search(r"\)\s*(noexcept\s*(\(\))?\s*)?:(?!:)", flat)
    if init and "=" not in flat[: init.start()].replace("==", "").replace("operator_", ""):
        return "function" if before and before in ")}" else "member-init"
    if "=" in flat.replace("operator_", ""):
        tail = flat[flat.rfind("=") + 1:]
        if re.match(r"^\s*\[\]\s*(\(\))?\s*(mutable\s*)?(->[^=]*)?\s*$", tail):
            return "function"  # a lambda at namespace or class scope
        return "other"
    close = flat.rfind(")")
    if close < 0:
        return "other"
    after = flat[close + 1:]
    arrow = after.find("->")
    if arrow >= 0:
        after = after[:arrow]
    tokens = re.findall(r"\w+|&&|\(\)|\S", after)
    return "function" if all(token in QUALIFIERS for token in tokens) else "other"


NAME = re.compile(r"((?:~?\w+\s*::\s*)*(?:operator\s*(?:\(\)|[^\w\s(]+|\s+\w+)|~?\w+))\s*\(")


def name_of(head):
    """The function's name and where it ends in head (a lambda's: where its head starts)."""
    if "=" in top_level(head).replace("operator_", ""):
        return "lambda", len(head) - len(head.lstrip())
    for init in re.finditer(r"\)\s*(noexcept\s*)?:(?!:)", head):
        if paren_depth(head, init.start() + 1) == 0:
            head = head[: init.start() + 1]  # a constructor's member initialisers follow
            break
    names = [
        match
        for match in NAME.finditer(head)
        if paren_depth(head, match.start()) == 0 and match.group(1) not in ("noexcept", "throw", "decltype")
    ]
    if not names:
        return "?", 0
    return re.sub(r"\s*::\s*", "::", re.sub(r"\s+", " ", names[-1].group(1))), names[-1].end(1)


def paren_depth(text, at):
    return text[:at].count("(") - text[:at].count(")")


def functions(text):
    """(name, the line of its name, the lines of its body) of every function of the text."""
    code = blank(text)
    found = []
    head_start = 0
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == ";" or c == "}":
            head_start = i + 1
        elif c == "{":
            head = code[head_start:i]
            before = head.rstrip()[-1:] or ""
            kind = classify(head, before)
            if kind == "container":
                head_start = i + 1
                i += 1
                continue
            end = matching(code, i)
            if kind == "function":
                name, offset = name_of(head)
                line = code.count("\n", 0, head_start + offset) + 1
                found.append((name, line, code.count("\n", i, end)))
                head_start = end + 1
            elif kind == "member-init":
                pass  # the head goes on to the constructor's body
            i = end + 1
            continue
        i += 1
    return found


def matching(code, start):
    depth = 0
    for j in range(start, len(code)):
        if code[j] == "{":
            depth += 1
        elif code[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return len(code) - 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max", type=int, default=60, help="the most lines a body may have")
    parser.add_argument("--all", action="store_true", help="print every function found")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    longer = 0
    for path in args.files:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for name, line, length in functions(text):
            if args.all or length > args.max:
                print(f"{path}:{line}: function '{name}' has {length} lines (at most {args.max})")
            longer += length > args.max
    return 1 if longer else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as error:  # a file that can't be read, or a fault of the scan: never a pass
        print(f"function-lengths.py: {error!r}", file=sys.stderr)
        sys.exit(2)
