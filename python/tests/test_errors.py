"""The one error type from Python: each kind of the toolkit's errors (support/error.h)
is raised as the class its row names, a kelvra.KelvraError and the built-in of its
row, and real refusals of each kind arrive as that class."""
import builtins
import os

import pytest

import kelvra
from conftest import SOURCE

RUN = os.path.join(SOURCE, "data", "runs", "32482.NXS")
MUSR_FIT = os.path.join(SOURCE, "analysis", "fit", "examples", "musr_32482.toml")
KINDS = {name: (code, cls, base) for name, code, cls, base in kelvra._kelvra.error_kinds()}


def test_the_kinds_table():
    # The same rows docs/errors.md shows; exit codes as the program uses them.
    assert KINDS == {
        "usage": (2, "InputError", "ValueError"),
        "input": (2, "FitFileError", "ValueError"),
        "data": (1, "DataError", "ValueError"),
        "output": (1, "OutputError", "OSError"),
        "cancelled": (130, "", "KeyboardInterrupt"),
        "internal": (1, "CallError", "RuntimeError"),
    }
    for name, (_, cls, base) in KINDS.items():
        if not cls:
            continue
        c = getattr(kelvra, cls)
        assert issubclass(c, kelvra.KelvraError) and issubclass(c, getattr(builtins, base)), name
    # A set-up line's mistake is an input's.
    assert issubclass(kelvra.MsrError, kelvra.FitFileError)


def _fit_text(model):
    with open(MUSR_FIT) as f:
        text = f.read()
    start = text.index("asymmetry =", text.index("[model]"))
    end = text.index("\n", start)
    return text[:start] + f'asymmetry = "{model}"' + text[end:]


@pytest.mark.parametrize("kind, call", [
    ("usage", lambda tmp: kelvra.asymmetry(RUN, "1-16")),
    ("input", lambda tmp: kelvra.fit(_fit_text("no_such_plugin(asym)"), base=os.path.dirname(MUSR_FIT))),
    ("data", lambda tmp: kelvra.load(tmp / "junk.nxs")),
    ("output", lambda tmp: kelvra.fit(MUSR_FIT, out=tmp / "mine")),
], ids=lambda v: v if isinstance(v, str) else "")
def test_each_kind_arrives_as_its_class(tmp_path, kind, call):
    (tmp_path / "junk.nxs").write_text("not a run\n")
    (tmp_path / "mine").mkdir()
    (tmp_path / "mine" / "notes.txt").write_text("my own notes\n")
    with pytest.raises(getattr(kelvra, KINDS[kind][1])) as e:
        call(tmp_path)
    assert isinstance(e.value, kelvra.KelvraError)
    assert "\n" not in str(e.value).strip() or kind == "input"  # a description may list several mistakes
