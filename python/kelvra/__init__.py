"""The muSR toolkit from Python.

    import kelvra
    kelvra.plugins()                       # the relaxation plug-ins, with parameters and units
    kelvra.describe("kubo_dynamic")
    g = kelvra.eval("kubo_dynamic", [1, 0.5, 1, 0], t)   # float32, the shape of t
    r = kelvra.run("mc_dynamic_gauss", N=2_000_000, PW=0.01, HW=5.0, HL=0.0,
                   D=1.5707964, RUNNO=1, TH=1.0)
    r.arrays["rdata"], r.console, r.files

Values are exactly those of `kelvra eval` and `kelvra run`: the plug-ins and
modules are the same libraries, called through their exported entries.
"""
from . import _kelvra

__all__ = ["plugins", "describe", "eval", "run", "RunResult", "ModuleRefused", "KelvraError"]


class KelvraError(Exception):
    """An error of the toolkit, with the same one-line message as the command line."""


class ModuleRefused(KelvraError):
    """A command module refused its inputs or could not write a file.

    `line` is the module's console line; `result` the RunResult of the call.
    """

    def __init__(self, line, result):
        super().__init__(line)
        self.line = line
        self.result = result


class RunResult:
    """What one command-module call gave: arrays (name -> numpy array),
    console lines, and the files it wrote in the current folder."""

    def __init__(self, raw):
        self.module = raw["module"]
        self.arrays = dict(raw["arrays"])
        self.console = list(raw["console"])
        self.files = list(raw["files"])

    def __getitem__(self, name):
        return self.arrays[name]

    def __repr__(self):
        shapes = ", ".join(f"{k}{tuple(v.shape)}" for k, v in self.arrays.items())
        return f"RunResult({self.module!r}: {shapes or 'no arrays'}; {len(self.console)} console lines)"


def plugins():
    """Every relaxation plug-in: dicts with name, entry, summary, formula, parameters."""
    return _kelvra.plugins()


def describe(name):
    """One plug-in's facts; parameters are dicts with name, unit and meaning."""
    return _kelvra.describe(name)


def eval(name, params, t):  # noqa: A001 - the toolkit's own verb
    """The plug-in `name` with parameters P1, P2, ... at times t (µs, any shape).

    Returns float32 of t's shape, bit for bit what `kelvra eval` prints.
    """
    import numpy as np

    return _kelvra.eval(name, [float(p) for p in params], np.asarray(t, dtype=np.float32))


def run(module, **inputs):
    """Runs a command module once with the named inputs.

    ints, floats and strs are passed as such; sequences and numpy arrays of
    integers as integer arrays, of reals as real arrays. Raises ModuleRefused
    when the module refuses or reports a failed file.
    """
    raw = _kelvra.run(module, inputs)
    result = RunResult(raw)
    if raw["failure"] is not None:
        raise ModuleRefused(raw["failure"], result)
    return result
