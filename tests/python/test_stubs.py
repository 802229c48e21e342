"""The type stubs (qzrad/_qzrad.pyi) and the compiled module agree: every
name the module exports is stubbed and every stub exists; classes have the
same members, properties are read-only or settable in both, static methods
are static in both, and each function's parameters (names, order, which have
defaults, which are keyword-only) are those of its pybind11 signature."""

import ast
import os
import re

import pytest

import qzrad
import qzrad._qzrad as module

# The stub as written (the build tree's copy is refreshed only by a build).
SOURCE = os.environ.get("QZRAD_SOURCE_DIR")
STUB = (os.path.join(SOURCE, "python", "qzrad", "_qzrad.pyi") if SOURCE
        else os.path.join(os.path.dirname(qzrad.__file__), "_qzrad.pyi"))
# Special methods the stubs state when the module defines them.
SPECIAL = {"__init__", "__len__", "__getitem__", "__iter__", "__next__", "__enter__", "__exit__"}
# Inherited behaviour pybind11 gives every class, not stated in stubs.
IGNORED = {"__repr__", "__str__", "__getstate__", "__setstate__", "__hash__", "__eq__", "__ne__", "__int__", "__index__",
           "__members__"}
# What pybind11 gives every enumeration.
ENUM_BUILTINS = {"name", "value"}


def stub_tree():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read())


def stub_top_level():
    names = {}
    for node in stub_tree().body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.setdefault(node.name, []).append(node)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.setdefault(node.target.id, []).append(node)
    # Aliases (_Path = Union[...]) are typing helpers, not exports.
    return names


def is_overload(fn):
    return any(isinstance(d, ast.Name) and d.id == "overload" for d in fn.decorator_list)


def decorated(fn, name):
    return any((isinstance(d, ast.Name) and d.id == name) or (isinstance(d, ast.Attribute) and d.attr == name)
               for d in fn.decorator_list)


def stub_params(fn):
    """(name, has default, keyword-only) of a stubbed function, self/cls left out."""
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = [False] * (len(positional) - len(a.defaults)) + [True] * len(a.defaults)
    out = [(p.arg, d, False) for p, d in zip(positional, defaults)]
    out += [(p.arg, d is not None, True) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    if a.vararg:
        out.append(("*" + a.vararg.arg, False, False))
    if out and out[0][0] in ("self", "cls") and not decorated(fn, "staticmethod"):
        out = out[1:]
    return tuple(out)


def split_top_level(text):
    parts, depth, cur, quote = [], 0, "", None
    for ch in text:
        if quote:
            cur += ch
            if ch == quote:
                quote = None
            continue
        if ch in "'\"":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def pybind_signatures(obj, name):
    """The parameter tuples of each pybind11 overload of a function, from its
    docstring's signature lines; None when it has none."""
    doc = getattr(obj, "__doc__", None) or ""
    sigs = []
    for line in doc.splitlines():
        m = re.match(r"^(?:\d+\. )?(?:%s)?\((.*)\) -> " % re.escape(name), line)
        if not m:
            continue
        params, kwonly = [], False
        for part in split_top_level(m.group(1)):
            if part == "*":
                kwonly = True
                continue
            pname = part.split(":", 1)[0].split("=", 1)[0].strip()
            params.append((pname, "=" in part, kwonly))
        if params and params[0][0] == "self":
            params = params[1:]
        sigs.append(tuple(params))
    return sigs or None


def compare_function(where, stubs, obj, name, problems):
    sigs = pybind_signatures(obj, name)
    if sigs is None:
        return
    stubbed = [stub_params(f) for f in stubs]
    # The fullest signature on each side must agree; each stub overload must
    # be one the module accepts (its names a prefix of a pybind11 overload).
    # A parameter pybind11 was given no name for (argN) matches any name.
    def same(a, b):
        return len(a) == len(b) and all(x[0] == y[0] or re.fullmatch(r"arg\d+", y[0]) for x, y in zip(a, b)) and \
            all(x[1:] == y[1:] for x, y in zip(a, b))

    def accepted(overload, sig):
        # An overload narrows the full signature (typing's way: a Literal
        # argument without a default): names and keyword-only must match.
        return same([(n, False, k) for n, _, k in overload], [(n, False, k) for n, _, k in sig[: len(overload)]])

    if not same(max(stubbed, key=len), max(sigs, key=len)):
        problems.append("%s: stub %s, module %s" % (where, max(stubbed, key=len), max(sigs, key=len)))
    for s in stubbed:
        names = [p[0] for p in s]
        if not any(accepted(s, sig) for sig in sigs):
            problems.append("%s: stub overload %s matches no signature of the module %s" % (where, s, sigs))


def stub_members(cls_node):
    members = {}
    for b in cls_node.body:
        if isinstance(b, ast.FunctionDef):
            members.setdefault(b.name, []).append(b)
        elif isinstance(b, ast.AnnAssign) and isinstance(b.target, ast.Name):
            members.setdefault(b.target.id, []).append(b)
        elif isinstance(b, ast.Assign):
            for t in b.targets:
                if isinstance(t, ast.Name):
                    members.setdefault(t.id, []).append(b)
    return members


def compare_class(name, node, cls, problems):
    stubbed = stub_members(node)
    own = {k: v for k, v in vars(cls).items() if (not k.startswith("__") or k in SPECIAL) and k not in IGNORED}
    # A class without a constructor of its own keeps pybind11's, which refuses.
    if "__init__" in own and pybind_signatures(own["__init__"], "__init__") is None and not issubclass(cls, BaseException):
        del own["__init__"]
    if hasattr(cls, "__members__"):   # pybind11 enum: its values are class attributes
        enum_values = set(cls.__members__)
        stub_values = {k for k, v in stubbed.items() if isinstance(v[0], ast.Assign)}
        if enum_values != stub_values:
            problems.append("%s: enum values %s, stubbed %s" % (name, sorted(enum_values), sorted(stub_values)))
        # enum.Enum states the construction from a value and name/value.
        own = {k: v for k, v in own.items() if k not in enum_values | ENUM_BUILTINS | {"__init__"}}
        stubbed = {k: v for k, v in stubbed.items() if k not in enum_values}
    if issubclass(cls, BaseException):
        # Exceptions carry their attributes as plain class values.
        own = {k: v for k, v in own.items() if callable(v)}
        stubbed = {k: v for k, v in stubbed.items() if isinstance(v[0], ast.FunctionDef)}
    for k in sorted(set(own) - set(stubbed)):
        problems.append("%s.%s is in the module, not in the stub" % (name, k))
    for k in sorted(set(stubbed) - set(own)):
        if k == "__init__" and k not in vars(cls):
            continue
        problems.append("%s.%s is in the stub, not in the module" % (name, k))
    for k in sorted(set(own) & set(stubbed)):
        value, nodes = own[k], stubbed[k]
        functions = [n for n in nodes if isinstance(n, ast.FunctionDef)]
        if isinstance(value, property):
            settable = value.fset is not None
            stub_settable = any(isinstance(n, ast.AnnAssign) for n in nodes) or any(decorated(f, "setter") for f in functions)
            stub_property = any(decorated(f, "property") for f in functions) or any(isinstance(n, ast.AnnAssign) for n in nodes)
            if not stub_property:
                problems.append("%s.%s is a property in the module, a method in the stub" % (name, k))
            elif settable != stub_settable:
                problems.append("%s.%s: settable in the module %s, in the stub %s" % (name, k, settable, stub_settable))
            continue
        if not functions:
            problems.append("%s.%s is a method in the module, an attribute in the stub" % (name, k))
            continue
        static = isinstance(value, staticmethod)
        if static != any(decorated(f, "staticmethod") for f in functions):
            problems.append("%s.%s: static in the module %s, not so in the stub" % (name, k, static))
        target = value.__func__ if static else value
        compare_function("%s.%s" % (name, k), [f for f in functions if is_overload(f)] or functions, target, k, problems)


def test_every_export_is_stubbed_and_every_stub_exported():
    stubs = stub_top_level()
    exported = {n for n in dir(module) if not n.startswith("__")}
    assert sorted(exported - set(stubs)) == []
    assert sorted(set(stubs) - exported) == []


def test_classes_and_functions_agree_with_their_stubs():
    problems = []
    for name, nodes in sorted(stub_top_level().items()):
        obj = getattr(module, name)
        if isinstance(nodes[0], ast.ClassDef):
            if not isinstance(obj, type):
                problems.append("%s is a class in the stub, a %s in the module" % (name, type(obj).__name__))
                continue
            compare_class(name, nodes[0], obj, problems)
        elif isinstance(nodes[0], ast.FunctionDef):
            if isinstance(obj, type) or not callable(obj):
                problems.append("%s is a function in the stub, a %s in the module" % (name, type(obj).__name__))
                continue
            overloads = [f for f in nodes if is_overload(f)] or nodes
            compare_function(name, overloads, obj, name, problems)
    assert problems == []


@pytest.mark.parametrize("source, expected", [
    ("def f(self, a: int, b: str = 'x', *, c: bool = False) -> None: ...", (("a", False, False), ("b", True, False),
                                                                            ("c", True, True))),
    ("def f(x, *args: object) -> None: ...", (("x", False, False), ("*args", False, False))),
])
def test_stub_parameters_are_read_as_written(source, expected):
    # The comparison above is only as good as its reading of a stub.
    assert stub_params(ast.parse(source).body[0]) == expected


def test_pybind11_signatures_are_read_as_written():
    class F:
        __doc__ = ("Overloaded function.\n\n1. g(self: X, a: Dict[str, int] = {'a': 1, 'b': 2}) -> None\n\n"
                   "2. g(self: X, a: int, *, out: object = None) -> int\n")
    assert pybind_signatures(F, "g") == [(("a", True, False),), (("a", False, False), ("out", True, True))]
