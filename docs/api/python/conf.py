# Sphinx configuration of the Python package's reference (docs/api/build.sh
# builds it with warnings as errors). The package is imported as built:
# PYTHONPATH names the build tree's python/ folder or an installed package.
import re

import qzrad

project = "qzrad"
author = "the qzrad developers"
copyright = "the qzrad developers"
version = release = qzrad.__version__

extensions = ["sphinx.ext.autodoc"]
autodoc_default_options = {"members": True, "undoc-members": True, "show-inheritance": True}
autodoc_member_order = "bysource"
# Signatures and return types come from the docstrings (pybind11 writes them
# in), not from typing annotations.
autodoc_typehints = "signature"
# The compiled module's docstrings start with the pybind11 signature line.
autodoc_docstring_signature = True
master_doc = "index"
exclude_patterns = ["_build"]
html_theme = "alabaster"
html_static_path = []



def literal_examples(app, what, name, obj, options, lines):
    """The package's docstrings are plain text: an indented block after a
    blank line is an example, shown as code (a literal block) whether or not
    the paragraph before it ends in "::"; a bare * (a keyword-only marker in
    a signature, "x * y") is a star, not the start of an emphasis."""
    out = []
    para_indent, last_text, in_literal = 0, None, False
    for k, line in enumerate(lines):
        if not line.strip():
            out.append(line)
            continue
        indent = len(line) - len(line.lstrip())
        if in_literal:
            if indent > para_indent:
                out.append(line)
                continue
            in_literal = False
        if last_text is not None and not lines[k - 1].strip() and indent > para_indent:
            in_literal = True
            if not last_text.rstrip().endswith("::"):
                out += [" " * para_indent + "::", ""]
            out.append(line)
            continue
        para_indent, last_text = indent, line
        out.append(re.sub(r"(?<![\w*`\\])\*(?=[\s,)]|$)", r"\\*", line))
    lines[:] = out


def setup(app):
    app.connect("autodoc-process-docstring", literal_examples)
