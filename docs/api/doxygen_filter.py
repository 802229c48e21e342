#!/usr/bin/env python3
"""Doxygen input filter: the headers' plain comments become their documentation.

The public headers are written with ordinary comments, a block directly above
each declaration (// in C++, /* */ in C) and short notes behind members and
enum values. Doxygen reads only its own comment forms, so this filter turns

  * the comment that opens a file into that file's description (@file),
  * a comment block directly followed by a declaration into its
    documentation (///, /** */),
  * a note behind a member, parameter or enum value into a member note
    (///<, /**<),

and leaves section rulers and comments followed by a blank line as they are.
The comments are plain text, not Doxygen markup: characters that Doxygen
would read as commands or HTML (\\ @ < > &) are escaped.

Usage (Doxygen's INPUT_FILTER): doxygen_filter.py FILE, the result on stdout.
"""

import re
import sys

ESCAPES = {"\\": "\\\\", "@": "\\@", "<": "\\<", ">": "\\>", "&": "\\&", "#": "\\#", "%": "\\%"}


def escape(text):
    """Plain text as Doxygen shows it literally; `code` spans kept as they are."""
    out = []
    for k, part in enumerate(re.split(r"(`[^`]*`)", text)):
        out.append(part if k % 2 else "".join(ESCAPES.get(ch, ch) for ch in part))
    return "".join(out)


def code_part(line, marker):
    """The index of a comment marker outside string and character literals, or -1."""
    quote = None
    i = 0
    while i < len(line):
        ch = line[i]
        if quote:
            if ch == "\\":
                i += 2
                continue
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
        elif line.startswith(marker, i):
            return i
        i += 1
    return -1


def is_ruler(text):
    return text.strip().startswith("---")


def filter_lines(lines):
    out = []
    i, n = 0, len(lines)
    seen_code = False   # the file's description is its first comment, before any code
    while i < n:
        line = lines[i]
        stripped = line.lstrip()
        indent = line[: len(line) - len(stripped)]
        if stripped.startswith("//") and not stripped.startswith(("///", "//!")):
            j = i
            while j < n and lines[j].lstrip().startswith("//"):
                j += 1
            block = [lines[k].lstrip()[2:] for k in range(i, j)]
            follows = lines[j] if j < n else ""
            if not seen_code:
                out.append(indent + "/// @file")
                out.extend(indent + "///" + escape(t) for t in block)
                seen_code = True
            elif follows.strip() and not is_ruler(block[0]) and not follows.lstrip().startswith("}"):
                out.extend(indent + "///" + escape(t) for t in block)
            else:
                out.extend(lines[i:j])
            i = j
            continue
        if stripped.startswith("/*") and not stripped.startswith(("/**", "/*!")):
            j = i
            while j < n and "*/" not in lines[j]:
                j += 1
            j = min(j, n - 1)
            block = lines[i : j + 1]
            follows = lines[j + 1] if j + 1 < n else ""
            body = [escape(t) for t in block]
            # The escapes must not touch the comment's own delimiters.
            body = [t.replace("/\\*", "/*").replace("*/", "*/") for t in body]
            if not seen_code:
                first = body[0].split("/*", 1)
                out.append(first[0] + "/** @file")
                if first[1].strip():
                    out.append(" " + first[1])
                out.extend(body[1:])
                seen_code = True
            elif follows.strip() and not is_ruler(block[0].split("/*", 1)[1]):
                out.append(body[0].replace("/*", "/**", 1))
                out.extend(body[1:])
            else:
                out.extend(block)
            i = j + 1
            continue
        if stripped and not stripped.startswith("#"):
            seen_code = True
        # A note behind a declaration: "int x;  // text", "A = 1, /* text */".
        for marker, doc in (("//", "///<"), ("/*", "/**<")):
            k = code_part(line, marker)
            if k > 0 and line[:k].strip() and line[:k].rstrip()[-1] in ";,{" and not line.startswith(doc, k):
                if line[:k].rstrip()[-1] == "{":
                    break
                rest = line[k + len(marker):]
                if marker == "/*" and "*/" in rest:
                    text, tail = rest.split("*/", 1)
                    line = line[:k] + doc + escape(text) + "*/" + tail
                elif marker == "//":
                    line = line[:k] + doc + escape(rest)
                break
        out.append(line)
        i += 1
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
    sys.stdout.write("\n".join(filter_lines(lines)))


if __name__ == "__main__":
    main()
