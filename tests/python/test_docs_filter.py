"""The documentation filter turns the headers' plain comments into Doxygen's
forms and nothing else: a file's description, a block above a declaration,
a note behind a member, escapes for what Doxygen would read as markup, and
comments left alone where they document nothing."""

import os
import re
import sys

import pytest

SOURCE = os.environ.get("QZRAD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PATH = os.path.join(SOURCE, "docs", "api", "doxygen_filter.py")
if not os.path.exists(PATH):
    pytest.skip("docs/api/doxygen_filter.py not found", allow_module_level=True)
sys.path.insert(0, os.path.dirname(PATH))
import doxygen_filter as dfilter  # noqa: E402


@pytest.mark.parametrize("source, expected", [
    # C++: the file's first comment describes the file.
    ("// The camera.\n#pragma once\n", "/// @file\n/// The camera.\n#pragma once\n"),
    # A block directly above a declaration documents it; behind a member, a note.
    ("// x\n#pragma once\n// Makes one.\nint make();\nint n;  // count\n",
     "/// @file\n/// x\n#pragma once\n/// Makes one.\nint make();\nint n;  ///< count\n"),
    # A ruler or a block followed by a blank line stays a comment.
    ("// x\n\n// ---- Part ----\nint a;\n// note\n\nint b;\n",
     "/// @file\n/// x\n\n// ---- Part ----\nint a;\n// note\n\nint b;\n"),
    # Plain text stays plain: Doxygen commands and HTML are escaped, `code` kept.
    ("// x\n// Shows \\xNN, <dir> & @ref `a<b>`\nint f();\n",
     "/// @file\n/// x\n/// Shows \\\\xNN, \\<dir\\> \\& \\@ref `a<b>`\nint f();\n"),
    # A // inside a string is code, not a note; nor is a comment after an opening brace.
    ('// x\nconst char *u = "http://a"; \nstruct S {  // s\n', '/// @file\n/// x\nconst char *u = "http://a"; \nstruct S {  // s\n'),
    # C: /* */ the same way.
    ("/* The library. */\n#ifndef H\n/* Version. */\n#define V 1\nenum { A = 1, /* one */\n};\n",
     "/** @file\n  The library. */\n#ifndef H\n/** Version. */\n#define V 1\nenum { A = 1, /**< one */\n};\n"),
])
def test_comments_become_documentation(source, expected):
    assert "\n".join(dfilter.filter_lines(source.split("\n"))) == expected


def test_every_public_header_keeps_its_lines_of_code():
    # The filter may only rewrite comments: each header's code is unchanged.
    include = os.path.join(SOURCE, "include")
    headers = [os.path.join(include, f) for f in os.listdir(include) if f.endswith(".h")]
    headers += [os.path.join(include, "qzrad", f) for f in os.listdir(os.path.join(include, "qzrad"))]

    def code(text):
        text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
        return [line for line in (re.sub(r"//.*", "", x).rstrip() for x in text.split("\n")) if line.strip()]

    for h in headers:
        with open(h, encoding="utf-8") as f:
            text = f.read()
        out = "\n".join(dfilter.filter_lines(text.split("\n")))
        assert code(out) == code(text), h
