"""The muSR toolkit from Python.

Examples
--------
From the repository root (the simulator writes its files into the current
folder):

>>> import numpy as np
>>> import kelvra
>>> names = [p["name"] for p in kelvra.plugins()]     # the relaxation plug-ins, with parameters and units
>>> "kubo_dynamic" in names
True
>>> [p["name"] for p in kelvra.describe("quadratic")["parameters"]]
['a', 'b', 'c']
>>> t = np.linspace(0, 10, 201)
>>> g = kelvra.eval("kubo_dynamic", [1, 0.5, 1, 0], t)   # float32, the shape of t
>>> g.dtype, g.shape
(dtype('float32'), (201,))
>>> r = kelvra.run("mc_dynamic_gauss", N=2_000_000, PW=0.01, HW=5.0, HL=0.0,
...                D=1.5707964, RUNNO=1, TH=1.0)
>>> r.arrays["YPT"].shape, r.console[0].startswith("generator seed"), "R    1.DAT" in r.files
((2000,), True, True)
>>> run = kelvra.load("data/runs/32482.NXS")          # histograms (periods, histograms, bins) + metadata
>>> run["histograms"].shape
(1, 32, 1500)
>>> a = kelvra.asymmetry("data/runs/32482.NXS", "1-16", "17-32", pack=4, dead_time="none")
>>> f = kelvra.fit("docs/examples/gps_3111.toml")   # or a dict, or TOML text
>>> round(f.values["field"], 1), round(f.errors["field"], 2), f.p_value > 1e-3
(104.5, 0.37, True)
>>> g = kelvra.fit_arrays("cos_expdamp(asym, gamma_mu*field, phase, rate, base)", a,
...                       parameters={"asym": 0.2, "field": 25.0, "phase": 0.0, "rate": 0.1, "base": 0.0},
...                       range=(0.1, 10.0))
>>> round(g.values["field"], 2)
20.26

Values are exactly those of `kelvra eval` and `kelvra run`: the plug-ins and
modules are the same libraries (eval gives a fit model's values: see
kelvra.eval for the original nineteen's closed forms); fits
run the same code as `kelvra fit`, in memory: files are written only into a
folder given as out=.
"""
import functools
import json
import numbers
import os
import struct
import warnings

try:
    from . import _kelvra
except ImportError as e:  # the package's folder without its built extension (python/ of the source tree)
    if getattr(e, "name", None) not in (None, "kelvra._kelvra") and "_kelvra" not in str(e):
        raise
    raise ImportError(f"kelvra: the extension _kelvra is not built beside {os.path.dirname(__file__)}; build it "
                      "(cmake --build build --target _kelvra, or scripts/main.sh) and import the package from the "
                      "build (PYTHONPATH=build/python)") from None

__all__ = ["plugins", "describe", "eval", "spins", "run", "load", "runs", "calibrate_alpha", "calibrate_dead_time", "keep_runs", "asymmetry", "group", "fit", "fit_arrays", "fit_counts", "convert",
           "read_columns", "RunResult", "Asymmetry", "FitResult", "FitSequence",
           "ModuleRefused", "KelvraError", "DataError", "FitFileError", "OutputError", "MsrError", "InputError",
           "UnknownName", "InputTypeError", "CallError"]

KelvraError = _kelvra.KelvraError  # the base of the toolkit's errors, with the command line's one-line message
DataError = _kelvra.DataError  # a file that cannot be read or reduced (also a ValueError)
FitFileError = _kelvra.FitFileError  # a fit description with a mistake (also a ValueError)
OutputError = _kelvra.OutputError  # a folder that cannot take the results (also an OSError)
MsrError = _kelvra.MsrError  # a musrfit set-up line that cannot be translated (also a ValueError)
InputError = _kelvra.InputError  # an argument whose value the toolkit refuses (also a ValueError)
UnknownName = _kelvra.UnknownName  # a name of no plug-in (also a KeyError)
InputTypeError = _kelvra.InputTypeError  # an argument of a kind the call cannot take (also a TypeError)
CallError = _kelvra.CallError  # a call that could not be made: a module not loadable (also a RuntimeError)


def _older_spellings(**older):
    """Keywords kept under an older spelling: each is the fit file's key (and
    the command line's option) of the same meaning, `older` maps the old name
    to (new name, how an old value reads as a new one). An old spelling warns
    (DeprecationWarning); giving both is a TypeError."""

    def wrap(f):
        @functools.wraps(f)
        def call(*args, **kwargs):
            for old, (new, convert) in older.items():
                if old not in kwargs:
                    continue
                if new in kwargs:
                    raise InputTypeError(f"kelvra.{f.__name__}: give {new}= or its older spelling {old}=, not both")
                warnings.warn(f"kelvra.{f.__name__}: {old}= is spelled {new}= now (the fit file's {new})",
                              DeprecationWarning, stacklevel=2)
                kwargs[new] = convert(kwargs.pop(old))
            return f(*args, **kwargs)

        return call

    return wrap


def _same(value):
    return value


def _errors_of(profile_errors):
    # profile_errors=False left the description's own errors; True asked for profile errors.
    return "profile" if profile_errors else None


_DEAD_TIME = {"deadtime": ("dead_time", _same)}
_ERRORS = {"profile_errors": ("errors", _errors_of)}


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
    console lines, and the files the module wrote, moved into the current
    folder (names relative to it; none when the call was refused)."""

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
    """Every relaxation plug-in: dicts with name, entry, summary, formula, parameters.

    Examples
    --------
    >>> "cos_expdamp" in [p["name"] for p in kelvra.plugins()]
    True
    """
    return _kelvra.plugins()


def describe(name):
    """One plug-in's facts; parameters are dicts with name, unit and meaning.

    Examples
    --------
    >>> kelvra.describe("cos_expdamp")["parameters"][1]
    {'name': 'omega', 'unit': 'rad/µs', 'meaning': 'ω, angular precession frequency'}
    """
    return _kelvra.describe(name)


def eval(name, params, t, entry=False):  # noqa: A001 - the toolkit's own verb
    """The plug-in `name` with parameters P1, P2, ... at times t (µs, any shape).

    Returns float32 of t's shape: the values a fit's model uses, in one
    vectorised call where the plug-in has a model curve (the toolkit's closed
    forms bit for bit what `kelvra eval` prints; the closed forms of the
    original nineteen their formula in double, rounded once, which can differ
    from their exported entry in the last bits). entry=True calls the exported
    entry point by point: bit for bit what `kelvra eval` prints for every
    plug-in.

    Examples
    --------
    >>> kelvra.eval("quadratic", [1, 2, 3], [0, 2])     # (P1·t·t + P2·t) + P3
    array([ 3., 11.], dtype=float32)
    """
    import numpy as np

    values = [_single("kelvra.eval", f"parameter {k + 1}", p) for k, p in enumerate(params)]
    return _kelvra.eval(name, values, np.asarray(t, dtype=np.float32), bool(entry))


def spins(system, t=None, *, fields=None, values=None, field=None, powder=None, accuracy=None, threads=0):
    """The muon's polarisation for the spin system file `system` (docs/spins.md).

    At times t (µs, any shape): P(t) along the muon's initial direction,
    P(0) = 1, float64 of t's shape. With fields= (G) instead: the
    polarisation averaged over the muon's life, ∫P(t)e^(−t/τ_µ)dt/τ_µ, at
    each field (an avoided-level-crossing curve). values= {name: value}
    replaces the file's parameter values; field= the file's field (G);
    powder=N averages on a ZCW grid of N orientations, accuracy=A on one
    chosen for A; threads=0 uses every core. The same numbers as
    `kelvra spins` prints (there to 12 digits).
    """
    import numpy as np

    arr = lambda x: None if x is None else np.asarray(x, dtype=np.float64)
    r = _kelvra.spins(os.fspath(system), arr(t), arr(fields), dict(values or {}),
                      None if field is None else float(field), None if powder is None else int(powder),
                      None if accuracy is None else float(accuracy), int(threads))
    return r["P"]


def _single(who, what, value):
    """A real handed to single-precision code: refused, as on the command line,
    when it is finite but rounds beyond the largest single (3.4028235e38)."""
    x = float(value)
    try:
        struct.pack("<f", x)  # the standard size checks the range; native "f" gives inf
    except OverflowError:
        raise InputError(f"{who}: {what} = {x:.8g} is beyond single precision (largest 3.4028235e+38)") from None
    return x


def _plain(who, name, value):
    """numpy scalars as the Python numbers they hold; reals checked for single precision."""
    import numpy as np

    if isinstance(value, np.generic) and not isinstance(value, (np.str_, np.bytes_)):
        value = value.item()
    if isinstance(value, float):
        _single(who, f'"{name}"', value)
    elif isinstance(value, np.ndarray) and value.dtype.kind == "f":
        wide = value.astype(np.float64)
        with np.errstate(over="ignore"):
            beyond = np.isfinite(wide) & ~np.isfinite(wide.astype(np.float32))
        if beyond.any():
            _single(who, f'"{name}"', wide[beyond][0])
    elif isinstance(value, (list, tuple)):
        for v in value:
            if isinstance(v, (float, np.floating)):
                _single(who, f'"{name}"', v)
    return value


def run(module, *, lenient=False, **inputs):
    """Runs a command module once with the named inputs.

    ints, floats and strs are passed as such; sequences and numpy arrays of
    integers as integer arrays, of reals as real arrays. Raises ModuleRefused
    when the module refuses or reports a failed file, and, unless lenient,
    when an input it reads is missing, of another kind or too short (as
    `kelvra run` without --lenient). A relaxation plug-in is refused
    (InputError, a ValueError): evaluate it with kelvra.eval.

    As `kelvra run`, the module runs in a staging folder: the files it
    writes by relative names reach the current folder only when the call is
    accepted, and a refused call leaves none. A relative name leading out
    through ".." is refused before the call (InputError).

    Examples
    --------
    A static Gaussian measurement of about 200 muons; its files land in the
    current folder:

    >>> r = kelvra.run("mc_static_gauss", N=1_000_000, PW=0.01, HW=5.0, HL=0.0, D=1.5707964, RUNNO=2)
    >>> sorted(r.arrays)
    ['XFLD', 'XPT', 'YERR', 'YERRFLD', 'YFLD', 'YPT']
    >>> r.arrays["YPT"].shape, "R    2.DAT" in r.files
    ((2000,), True)
    """
    raw = _kelvra.run(module, {k: _plain("kelvra.run", k, v) for k, v in inputs.items()}, lenient)
    for name in raw["unread"]:  # a typo such as hw= for HW=, as `kelvra run` reports it
        warnings.warn(f'kelvra.run: "{name}" was given but {module} never read it', stacklevel=2)
    result = RunResult(raw)
    if raw["failure"] is not None:
        raise ModuleRefused(raw["failure"], result)
    return result


def load(path):
    """Reads a run file (ISIS NeXus v1/v2, PSI-BIN, the toolkit's text histograms).

    Returns {"histograms": int64 array (periods, histograms, bins), "metadata": dict},
    the metadata with the keys of `kelvra info --json`.

    Examples
    --------
    >>> run = kelvra.load("data/runs/deltat_pta_gps_3111.bin")
    >>> run["histograms"].shape, run["metadata"]["run"], run["metadata"]["temperature_K"]
    ((1, 5, 8192), 3111, 6.0)
    """
    return _kelvra.load(os.fspath(path))


def runs(dir):
    """Every run file in the folder `dir`, sorted by run number (as `kelvra runs DIR --json`).

    Returns a list of dicts with the keys file, format, run, title, sample, start,
    temperature_K and field_G (nominal), temperature_measured_K, temperature_spread_K,
    field_measured_G, field_spread_G (measured over the run: mean and standard
    deviation, None where the file logs none), field_state, good_frames, periods,
    histograms, bins and error (None when the file was read).

    Examples
    --------
    >>> [(r["run"], r["temperature_measured_K"]) for r in kelvra.runs("data/runs")][2]
    (3110, 4.50103)
    """
    return _kelvra.runs(os.fspath(dir))


def calibrate_alpha(path, forward, backward, *, field=None, range=(0.1, 10.0), pack=4, dead_time="file"):
    """α of a detector pair from a free-α fit of a transverse-field run's precession
    (as `kelvra calibrate alpha`): the pair's (F − αB)/(F + αB) fitted with
    a·exp(−rate·t)·cos(γ_μ·B·t + φ) about zero. `field` (G) starts the fit (the run's
    nominal field when None); `range` in µs after t0.

    Returns a dict: file, forward, backward, alpha, alpha_error, field_G, field_error,
    asymmetry, asymmetry_error, rate_per_us, rate_error, chi2, ndf, converged, warnings.

    Examples
    --------
    >>> c = kelvra.calibrate_alpha("data/runs/32482.NXS", "1-16", "17-32", dead_time="none")
    >>> round(c["alpha"], 2), round(c["field_G"])
    (1.41, 20)
    """
    lo, hi = range
    return _kelvra.calibrate_alpha(os.fspath(path), str(forward), str(backward),
                                   None if field is None else float(field), (float(lo), float(hi)), int(pack),
                                   str(dead_time))


def calibrate_dead_time(path):
    """Dead times per histogram from the counts' rate dependence (as `kelvra calibrate
    dead-time`): period 1's counts over the good bins fitted (Poisson likelihood) with
    n = T/(1 + T·τ_d/(F·Δt)), T = N0·exp(−t/τ_μ) + b, F the good frames.

    Returns a dict of lists per histogram: dead_time_us, dead_time_error_us, n0,
    background, chi2, ndf, converged; and file, good_frames. dead_time_us is what a fit
    file's ``dead_time = [...]`` reads.
    """
    return _kelvra.calibrate_dead_time(os.fspath(path))


def keep_runs(max_bytes):
    """How much of the NeXus runs read in this process is kept (file and
    counts together, 0 keeps none; to start with $KELVRA_KEEP_RUNS MiB, or
    else an eighth of the memory available when kelvra is imported, at most
    256 MiB): a file whose bytes are a kept run's file, byte for byte, is not
    read through the HDF libraries again, so fitting one run again and again
    reads it once."""
    _kelvra.keep_runs(int(max_bytes))


def _kept_bytes_to_start():
    """The kept-run limit at import (see keep_runs)."""
    env = os.environ.get("KELVRA_KEEP_RUNS", "").strip()
    if env:
        if env.isdigit():
            return int(env) << 20
        warnings.warn(f"KELVRA_KEEP_RUNS={env} is not a whole number of MiB; it is left aside", stacklevel=2)
    available = None
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    available = int(line.split()[1]) * 1024
    except OSError:
        pass
    limit = 256 << 20
    return limit if available is None else min(limit, available // 8)


_kelvra.keep_runs(_kept_bytes_to_start())


class Asymmetry:
    """A reduced asymmetry: numpy arrays time_us (µs from t0), asymmetry and
    error, and the reduction that made it (`description`, the fit file's keys
    of a data block). Indexing by name gives the arrays, as a dict would.

    A fit takes it as a data block: in a description's "data" list (with
    "range" and the block's other keys beside it as {"data": a, "range": ...}),
    or as the data of kelvra.fit_arrays."""

    def __init__(self, raw, description):
        self.time_us = raw["time_us"]
        self.asymmetry = raw["asymmetry"]
        self.error = raw["error"]
        self.description = description

    def __getitem__(self, name):
        return {"time_us": self.time_us, "asymmetry": self.asymmetry, "error": self.error}[name]

    def keys(self):
        return ["time_us", "asymmetry", "error"]

    def __len__(self):
        return len(self.time_us)

    def __repr__(self):
        d = self.description

        def side(g):
            return g["histograms"] if "histograms" in g else f"group:{g['group']}"

        return f"Asymmetry({os.path.basename(d['file'])}: {side(d['forward'])} against {side(d['backward'])}, {len(self)} points)"


@_older_spellings(**_DEAD_TIME)
def asymmetry(path, forward=None, backward=None, alpha=None, *, t0=None, bins=None, background=None, pack=1,
              dead_time="file", period=1, add=(), grouping=None, pair=None):
    """(F − αB)/(F + αB) of two groups of a run, with errors, as `kelvra asymmetry` reduces it.

    The keywords are the fit file's keys of a data block and `kelvra asymmetry`'s
    options of the same words (docs/settings.md lists them all, from one table).
    forward/backward: histogram lists such as "1-16" (counted from 1), "group:N",
    the file's own group N, or "group:NAME", a group of the grouping file. grouping:
    a grouping file (<detector-grouping>); without forward and backward its pair
    (pair: its name; default the file's <default> or its only pair) gives both
    groups and alpha. alpha: relative efficiency on the backward group (default 1,
    or the pair's). t0, bins and background apply to both groups, or are
    (forward, backward) pairs: t0 a bin (real) or "data" (the prompt peak's centre),
    bins and background (first, last) bin ranges counted from 0, inclusive. pack: N
    bins summed into one. dead_time (`deadtime` is its older spelling): "file",
    "none" or a list of dead times in µs. period: a number counted from 1
    or a combination: "1+2" sums the periods' counts, "1-2" (red − green) is
    A(1) − A(2), each period's asymmetry from its own counts, errors added in
    quadrature. add: further runs co-added to path (`kelvra asymmetry --add`): counts
    summed after aligning each run on its own t0, each dead-time corrected with its
    own table and frames. Returns an Asymmetry.

    Examples
    --------
    >>> a = kelvra.asymmetry("data/runs/deltat_pta_gps_3111.bin", "3", "4", background=(20, 240), pack=8)
    >>> a
    Asymmetry(deltat_pta_gps_3111.bin: 3 against 4, 991 points)
    >>> a = kelvra.asymmetry("data/runs/32482.NXS", "1-16", "17-32", pack=4, dead_time="none")
    >>> len(a.time_us) == len(a.asymmetry) == len(a.error)
    True
    """
    t0f, t0b = _pair(t0, scalar=True)
    bf, bb = _pair(bins)
    gf, gb = _pair(background)
    path = os.fspath(path)
    period = period if isinstance(period, str) else int(period)
    added = [os.fspath(p) for p in ([add] if isinstance(add, (str, os.PathLike)) else add)]
    grouping_path = "" if grouping is None else os.fspath(grouping)
    raw = _kelvra.asymmetry(path, "" if forward is None else str(forward), "" if backward is None else str(backward),
                            None if alpha is None else float(alpha), t0f, t0b, bf, bb, gf, gb,
                            int(pack), _dead_time(dead_time), period, added, grouping_path,
                            "" if pair is None else str(pair))

    def side(histograms, t, b, g):
        text = str(histograms)
        d = {"histograms": text}
        if text.startswith("group:"):
            d = {"group": int(text[6:]) if text[6:].isdigit() else text[6:]}
        for key, v in (("t0", t), ("bins", b), ("background", g)):
            if v is not None:
                d[key] = list(v) if isinstance(v, tuple) else v
        return d

    # A pair's groups are written by name, as a fit file's block would.
    given = raw.get("pair")
    if given is not None:
        forward, backward = "group:" + given["forward"], "group:" + given["backward"]
    files = [os.path.abspath(p) for p in [path] + added]
    description = {"file": files if added else files[0], "forward": side(forward, t0f, bf, gf),
                   "backward": side(backward, t0b, bb, gb), "alpha": float(raw["alpha"]), "pack": int(pack),
                   "period": period,
                   "dead_time": dead_time if isinstance(dead_time, str) else [float(v) for v in dead_time]}
    if grouping is not None:
        description["grouping"] = os.path.abspath(grouping_path)
    return Asymmetry(raw, description)


@_older_spellings(**_DEAD_TIME)
def group(path, histograms, *, t0=None, bins=None, background=None, pack=1, dead_time="file", period=1):
    """One group's counts with Poisson errors: a dict time_us, counts, error.
    The keywords are asymmetry()'s, for one group.

    Examples
    --------
    >>> c = kelvra.group("data/runs/32482.NXS", "1-16", pack=4, dead_time="none")
    >>> sorted(c), c["counts"].shape
    (['counts', 'error', 'time_us'], (363,))
    """
    return _kelvra.group(os.fspath(path), str(histograms), t0 if t0 is None or isinstance(t0, str) else float(t0),
                         _bins(bins), _bins(background), int(pack), _dead_time(dead_time),
                         period if isinstance(period, str) else int(period))


def _dead_time(value):
    return value if value is None or isinstance(value, str) else [float(v) for v in value]


def _pair(value, scalar=False):
    # Numbers of any kind, numpy's included (np.float32 is no Python float).
    if value is None:
        return None, None
    if scalar:
        if isinstance(value, str):
            return value, value
        if isinstance(value, numbers.Real):
            return float(value), float(value)
        return tuple(v if v is None or isinstance(v, str) else float(v) for v in value)
    if len(value) == 2 and all(isinstance(v, numbers.Integral) for v in value):
        return _bins(value), _bins(value)
    return _bins(value[0]), _bins(value[1])


def _bins(value):
    return None if value is None else tuple(int(v) for v in value)


_NAME = "<fit description>"  # how an in-memory description is named in messages and fit.json


def _shown(x, form):
    """A number of fit.json in the format `form`; "undefined" for what it writes
    as null (an error the fit could not give), so showing a result never raises."""
    return format(x, form) if isinstance(x, (int, float)) and not isinstance(x, bool) else "undefined"


class FitResult:
    """One fit's results, in memory.

    values, errors: dicts by parameter name (errors 0 for fixed parameters);
    profile_errors: name -> (lower, upper) when profile errors were asked for,
    else None; names: the parameters in the order of covariance and
    correlation (numpy arrays; rows of fixed parameters 0); chi2, ndf,
    chi2_per_ndf, p_value, converged, statistic ("chi2" or "likelihood", whose
    chi2 is the likelihood-ratio χ²); blocks: per data block a dict of numpy
    arrays time_us, data, error, model, residual (data − model) at the fitted
    points and fine_time_us, fine_model for drawing, with its label;
    warnings: every warning of the fit, fit.json's list (the fit's, then the
    set-up's found with the data); console: the printed table; exit_code: 0
    when converged with defined errors, else 1; json: the content of fit.json
    as a dict (`to_json()` gives its text). Indexing by a key of fit.json (and
    "curves", "console", "exit_code", "out") works as on that dict.
    """

    def __init__(self, raw, console="", exit_code=0, out=None):
        import numpy as np

        self.json = json.loads(raw["json"])
        # The fit's own warnings, then those found with the data: fit.json's list.
        self.warnings = list(self.json.get("warnings", [])) + list(raw["warnings"])
        self.json["warnings"] = self.warnings
        self.blocks = []
        for b in raw["blocks"]:
            one = dict(b)
            one["residual"] = one["data"] - one["model"]
            self.blocks.append(one)
        self.console, self.exit_code, self.out = console, exit_code, out
        j = self.json
        # Every parameter, in the fit file's order; fit.json's covariance and
        # correlation cover the free ones (covariance_order) and are spread
        # here over all of them, with rows and columns of fixed ones 0.
        self.names = list(j["parameters"].keys())
        self.values = {n: j["parameters"][n]["value"] for n in self.names}
        self.errors = {n: j["parameters"][n]["error"] for n in self.names}
        self.fixed = {n: j["parameters"][n]["fixed"] for n in self.names}
        self.units = {n: j["parameters"][n]["unit"] for n in self.names}
        p = j["parameters"]
        self.profile_errors = ({n: (_real(p[n].get("lower_error", 0.0)), _real(p[n].get("upper_error", 0.0)))
                                for n in self.names} if any("upper_error" in p[n] for n in self.names) else None)
        order = [self.names.index(n) for n in j.get("covariance_order", self.names)]
        n_all, n_free = len(self.names), len(order)

        def spread(rows):
            full = np.zeros((n_all, n_all))
            if n_free:
                full[np.ix_(order, order)] = np.array(rows, dtype=np.float64).reshape(n_free, n_free)
            return full

        self.covariance = spread(j["covariance"])
        if "correlation" in j:
            self.correlation = spread(j["correlation"])
        else:
            d = np.sqrt(np.diag(self.covariance))
            with np.errstate(divide="ignore", invalid="ignore"):
                c = self.covariance / np.outer(d, d)
            self.correlation = np.where(np.outer(d, d) > 0, c, 0.0)
        for key in ("chi2", "ndf", "chi2_per_ndf", "p_value", "converged", "statistic", "points"):
            setattr(self, key, j[key])

    def __getattr__(self, name):
        # fit.json's other entries (message, evaluations, seconds, ...) as attributes too.
        j = self.__dict__.get("json", {})
        if name in j:
            return j[name]
        raise AttributeError(f"FitResult has no {name!r}")

    def __getitem__(self, key):
        extra = {"console": self.console, "exit_code": self.exit_code, "out": self.out}
        if key == "curves":
            return [{k: b[k] for k in ("time_us", "data", "error", "model", "residual")} for b in self.blocks]
        return extra[key] if key in extra else self.json[key]

    def __contains__(self, key):
        return key in self.json or key in ("curves", "console", "exit_code", "out")

    def to_json(self, indent=2):
        """fit.json's text."""
        return json.dumps(self.json, indent=indent)

    def __repr__(self):
        values = ", ".join(f"{n}={_shown(self.values.get(n), '.6g')}±{_shown(self.errors.get(n), '.2g')}"
                           for n in self.names)
        return (f"FitResult({values}; chi2/ndf={_shown(self.json.get('chi2_per_ndf'), '.4g')}, "
                f"{'converged' if self.json.get('converged') else 'NOT converged'})")

    def _repr_html_(self):
        import html

        profile = self.profile_errors is not None
        head = "<tr><th>parameter</th><th>value</th><th>error</th>" + (
            "<th>lower</th><th>upper</th>" if profile else "") + "<th>unit</th><th></th></tr>"
        rows = []
        for n in self.names:
            p = self.json["parameters"][n]
            note = "fixed" if p["fixed"] else ("at bound" if p["at_bound"] else "")
            cells = [html.escape(n), _shown(p.get("value"), ".6g"), "" if p["fixed"] else _shown(p.get("error"), ".3g")]
            if profile:
                lo, up = self.profile_errors[n]
                cells += [_shown(lo, ".3g"), _shown(up, "+.3g")]
            cells += [html.escape(p["unit"]), note]
            rows.append("<tr>" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>")
        name = "likelihood-ratio χ²" if self.statistic == "likelihood" else "χ²"
        summary = (f"{name} = {_shown(self.chi2, '.6g')}, ndf = {self.ndf}, χ²/ndf = {_shown(self.chi2_per_ndf, '.4f')}, "
                   f"p = {_shown(self.p_value, '.4g')}, {'converged' if self.converged else '<b>not converged</b>'}")
        warn = "".join(f"<br>warning: {html.escape(w)}" for w in self.warnings)
        return f"<table>{head}{''.join(rows)}</table><p>{summary}{warn}</p>"

    def plot(self, axes=None):
        """Draws each block's data with the model above its residuals (matplotlib).

        Returns the figure; `axes`, when given, is a (data, residual) pair of
        axes for a single block."""
        import matplotlib.pyplot as plt

        if axes is None:
            fig, grid = plt.subplots(2, len(self.blocks), sharex="col", squeeze=False,
                                     gridspec_kw={"height_ratios": [3, 1]}, figsize=(6 * len(self.blocks), 5))
            pairs = [(grid[0, k], grid[1, k]) for k in range(len(self.blocks))]
        else:
            pairs = [tuple(axes)]
            fig = pairs[0][0].figure
        histogram = self.statistic == "likelihood"
        for (top, bottom), b in zip(pairs, self.blocks):
            top.errorbar(b["time_us"], b["data"], b["error"], fmt=".", ms=2, lw=0.5, label=b["label"])
            top.plot(b["fine_time_us"], b["fine_model"], "-", lw=1, label="model")
            top.set_ylabel("counts" if histogram else "asymmetry")
            top.legend(loc="upper right")
            bottom.errorbar(b["time_us"], b["residual"], b["error"], fmt=".", ms=2, lw=0.5)
            bottom.axhline(0, color="k", lw=0.5)
            bottom.set_xlabel("time (µs)")
            bottom.set_ylabel("data − model")
        return fig


class FitSequence:
    """A sequence's fits: `runs`, one FitResult per run, each with its run's
    `file`, `run` number, `temperature_K` and `field_G` (None when the file
    does not say); console and exit_code as for one fit. Indexing by "runs"
    gives one dict per run (file, run, temperature_K, field_G, parameters,
    chi2, ndf, chi2_per_ndf, converged, fit)."""

    def __init__(self, raw, out):
        self.runs = []
        for r in raw["runs"]:
            f = FitResult(r, out=out)
            for key in ("file", "run", "temperature_K", "field_G", "folder"):
                setattr(f, key, r[key])
            self.runs.append(f)
        self.console, self.exit_code, self.out = raw["console"], raw["exit_code"], out

    def __getitem__(self, key):
        if key == "runs":
            return [{"file": f.file, "run": f.run, "temperature_K": f.temperature_K, "field_G": f.field_G,
                     "parameters": f.json["parameters"], "chi2": f.chi2, "ndf": f.ndf,
                     "chi2_per_ndf": f.chi2_per_ndf, "converged": f.converged, "fit": f} for f in self.runs]
        return {"console": self.console, "exit_code": self.exit_code, "out": self.out}[key]

    def __repr__(self):
        return f"FitSequence({len(self.runs)} runs: {', '.join(str(f.run) for f in self.runs)})"


def _real(v):
    return float("nan") if v is None else float(v)


def _profile(who, errors):
    """errors= as the fit file's [fit] errors and `kelvra fit --errors`: True for
    "profile", False for "covariance", None (not given) for the description's own."""
    if isinstance(errors, bool):  # the older profile_errors given by position
        warnings.warn(f"{who}: give errors=\"profile\" (the fit file's errors) in place of a profile_errors flag",
                      DeprecationWarning, stacklevel=4)  # the caller of fit, past its wrapper
        errors = _errors_of(errors)
    if errors is None:
        return None
    if errors not in ("profile", "covariance"):
        raise InputError(f'{who}: errors = {errors!r}: expected "profile" or "covariance"')
    return errors == "profile"


@_older_spellings(**_ERRORS)
def fit(description, out=None, errors=None, *, base=None, data=None, seed=None, client=None):
    """Runs a fit described as in a fit file, in memory.

    `description`: a fit file's path, TOML text (a str holding a newline), or
    a dict of the same keys; a data block of a dict may be an Asymmetry (its
    reduction) with the block's other keys beside it: {"data": a, "range":
    [0.1, 10]} (with no key beside it but range, map and label, its arrays
    are fitted as they are, without reading its file again). Relative data
    paths of a dict or text are taken from `base`
    (default: the current folder); those of a file from its folder.
    Returns a FitResult (a [sequence]: a FitSequence). Nothing is written
    unless `out` is given: then the results (fit.json, fit.txt, figures) go
    there as one set, as `kelvra fit --out` writes them; `out` must be new,
    empty or hold an earlier fit's files (else OutputError). Ctrl-C (seen
    between the runs of a sequence and between the solver's iterations,
    starts, toys and profile steps) raises KeyboardInterrupt, with nothing
    written. A fit that does not converge is returned with converged false (exit code 1); a mistake in the
    description raises FitFileError.

    A musrfit set-up (FILE.msr, told from its text) is translated as
    convert() does (`data`: further folders to look for its run files in)
    and fitted in memory; with `out` the set is written as `kelvra fit
    FILE.msr --out` writes it, FILE.msr with the results written back and
    FILE.toml beside fit.json, all as one set (the set-up is fitted once).

    errors: "profile" also gives profile-likelihood (asymmetric) errors, as
    the fit file's errors = "profile" and `kelvra fit --errors profile`;
    "covariance" is `--errors covariance` (for a set-up, over its MINOS);
    None leaves the description's own. `profile_errors=True` is its older
    spelling.

    seed: the simulated p-value's toys' seed, as [fit] seed and `kelvra fit
    --seed` (toy k draws from the stream seeded seed + k); None leaves the
    description's, else one derived from the data.

    client: a dask.distributed Client: a sequence of independent runs
    (start = "file") is fitted one run per task on its workers and gathered
    into the FitSequence one machine gives (see kelvra.cluster).
    """
    profile = _profile("kelvra.fit", errors)
    seed = _seed("kelvra.fit", seed)
    if client is not None:
        from . import cluster

        return cluster.fit_sequence(client, description, profile, base=base, out=out, seed=seed)
    out = "" if out is None else os.fspath(out)
    if isinstance(description, os.PathLike) or (isinstance(description, str) and "\n" not in description):
        path = os.fspath(description)
        if _kelvra.msr_kind(path) == "setup":
            folders = [os.fspath(d) for d in (data or [])]
            return _result(_kelvra.fit_setup(path, folders, out, profile, seed), out)
        if data:
            raise InputError("kelvra.fit: data= belongs to musrfit set-ups; a fit file names its runs")
        raw = _kelvra.fit(path, "", None, out, bool(profile), False, seed)
    else:
        series = None
        if isinstance(description, str):
            text = _text_resolved(description, base)
        else:
            text = _to_toml(_resolved(description, base))
            series = _reduced_blocks(description)
        raw = _fit_text(text, series, out, profile, keep_files=True, seed=seed)
    return _result(raw, out)


def _seed(who, seed):
    """A toys' seed as the command line takes it: None, or an integer 0 to 2³¹ − 1."""
    import numpy as np

    if seed is None:
        return None
    if isinstance(seed, np.generic):
        seed = seed.item()
    if isinstance(seed, bool) or not isinstance(seed, numbers.Integral):
        raise InputTypeError(f"{who}: seed must be an integer, not {type(seed).__name__}")
    if not 0 <= seed <= 2147483647:
        raise InputError(f"{who}: seed {seed}: expected 0 to 2147483647")
    return int(seed)


def convert(path, out=None, data=None):
    """Translates a musrfit set-up (.msr) into the text of a fit file, each msr line
    quoted above what it became. With `out` the text is also written there (run files
    named relative to it); `data` lists further folders to look for run files in.
    Returns the text; an untranslatable line raises MsrError ("FILE:LINE: what").

    Examples
    --------
    >>> text = kelvra.convert("analysis/msr/examples/test-histo-PSI-BIN.msr", data=["data/runs"])
    >>> text.splitlines()[0]
    '# Fit file translated from the musrfit set-up test-histo-PSI-BIN.msr by kelvra convert.'
    """
    folders = [os.fspath(d) for d in (data or [])]
    relative = "" if out is None else (os.path.dirname(os.fspath(out)) or ".")
    text = _kelvra.convert(os.fspath(path), folders, relative)
    if out is not None:
        with open(out, "w") as f:
            f.write(text)
    return text


# Keys a data block may set beside an Asymmetry without changing its reduction.
_FIT_ONLY_KEYS = {"data", "range", "map", "label"}


def _reduced_blocks(description):
    """The arrays of the description's data blocks when every one is an
    Asymmetry whose reduction the block leaves as it was: they are fitted as
    they are, without reading their files again (the same reduction gives
    the same numbers). None when the data must be read."""
    blocks = description.get("data", [])
    if not blocks or "sequence" in description:
        return None
    series = []
    for block in blocks:
        if isinstance(block, Asymmetry):
            block = {"data": block}
        if not isinstance(block, dict) or not isinstance(block.get("data"), Asymmetry) or set(block) - _FIT_ONLY_KEYS:
            return None
        a = block["data"]
        series.append((a.time_us, a.asymmetry, a.error))
    return series


def _result(raw, out):
    out = out or None
    if raw["sequence"]:
        return FitSequence(raw, out)
    return FitResult(raw["runs"][0], raw["console"], raw["exit_code"], out)


def _fit_text(text, series, out, profile, keep_files=False, seed=None, sequence_offset=0):
    """Fits a description held in memory: the toolkit reads it from an
    anonymous in-memory file, so nothing is written anywhere. sequence_offset:
    the place of the sequence's first run in a longer one (kelvra.cluster)."""
    fd = os.memfd_create("kelvra-fit", os.MFD_CLOEXEC)
    path = f"/proc/self/fd/{fd}"
    try:
        data = text.encode()
        while data:
            data = data[os.write(fd, data):]
        try:
            raw = _kelvra.fit(path, _NAME, series, out, bool(profile), keep_files, seed, int(sequence_offset))
        except FitFileError as e:
            raise FitFileError(str(e).replace(path, _NAME)) from None
    finally:
        os.close(fd)
    # Warnings found with the data name the description's line, as errors do.
    raw["console"] = raw["console"].replace(path, _NAME)
    for run in raw["runs"]:
        run["warnings"] = [w.replace(path, _NAME) for w in run["warnings"]]
    return raw


def _parse_toml(text):
    import tomllib

    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        raise FitFileError(f"{_NAME}: syntax: {e}") from None


def _text_resolved(text, base):
    """TOML text with its relative file names made absolute against `base`,
    each in place, so that the toolkit's messages name the lines as written."""
    parsed = _parse_toml(text)
    resolved = _resolved(parsed, base)
    pairs = []
    for old, new in zip(parsed.get("data", []), resolved.get("data", [])):
        pairs += [(old[k], new[k]) for k in ("file", "grouping") if k in old and old[k] != new[k]]
    if isinstance(parsed.get("sequence"), dict):
        pairs += [(o, n) for o, n in zip(parsed["sequence"].get("files", []), resolved["sequence"]["files"]) if o != n]
    for old, new in pairs:
        for quoted in (json.dumps(old), f"'{old}'"):
            if quoted in text:
                text = text.replace(quoted, json.dumps(new))
                break
        else:
            return _to_toml(resolved)  # a name written with escapes: the description as rewritten
    return text


def _resolved(description, base):
    """The description with Asymmetry blocks written out as their keys and
    relative file names (data files, grouping files, a sequence's runs) made
    absolute against `base`."""
    folder = os.path.abspath(os.getcwd() if base is None else os.fspath(base))

    def path(p):
        p = os.fspath(p)
        return p if os.path.isabs(p) else os.path.join(folder, p)

    d = dict(description)
    blocks = []
    for block in d.get("data", []):
        if isinstance(block, Asymmetry):
            block = {"data": block}
        block = dict(block)
        if isinstance(block.get("data"), Asymmetry):
            block = {**block.pop("data").description, **block}
        for key in ("file", "grouping"):
            if key in block:
                block[key] = path(block[key])
        blocks.append(block)
    if "data" in d:
        d["data"] = blocks
    if isinstance(d.get("sequence"), dict) and "files" in d["sequence"]:
        d["sequence"] = dict(d["sequence"], files=[path(f) for f in d["sequence"]["files"]])
    return d


def _parameters(parameters):
    """Parameters as the fit file's table: a number is a free start value,
    a dict has the keys of a fit file's parameter (value, min, max, step, fixed)."""
    if not parameters:
        raise FitFileError(f"{_NAME}: parameters: give the parameters as {{name: start value or dict}}")
    return {name: (dict(p) if isinstance(p, dict) else {"value": p}) for name, p in parameters.items()}


def _arrays_fit(who, model, block, series, parameters, method, errors, out, options, seed=None):
    profile = _profile(who, errors)
    seed = _seed(who, seed)
    if profile is not None and "errors" in (options or {}):
        raise InputTypeError(f"{who}: give errors= or fit_options[\"errors\"], not both")
    description = {"data": [block], "parameters": _parameters(parameters), "model": {"asymmetry": model}}
    fit_table = {"method": method}
    fit_table.update(options or {})
    description["fit"] = fit_table
    return _result(_fit_text(_to_toml(description), [series], "" if out is None else os.fspath(out),
                             profile, seed=seed), "" if out is None else os.fspath(out))


def _range(t, range_us):
    import numpy as np

    if range_us is None:
        finite = np.asarray(t, dtype=np.float64)
        if not finite.size:
            return [0.0, 1.0]  # the fit then reports that the data have no points
        first, last = float(finite.min()), float(finite.max())
        return [first, last if last > first else float(np.nextafter(last, np.inf))]
    return [float(range_us[0]), float(range_us[1])]


@_older_spellings(**_ERRORS)
def fit_arrays(model, t, y=None, err=None, parameters=None, *, range=None, alpha=None, label="arrays",
               errors=None, out=None, fit_options=None, seed=None):
    """A least-squares (χ²) fit of an asymmetry model to arrays.

    `model` as a fit file's [model] asymmetry ("cos_expdamp(asym,
    gamma_mu*field, phase, rate, base)"); t in µs, y the asymmetry, err its
    errors (points with a non-finite value or error are left out), or t an
    Asymmetry (y and err then unused). parameters: {name: start value} or
    {name: {"value", "min", "max", "step", "fixed"}}. range: (first, last)
    in µs, inclusive (default: every point). alpha: a parameter name to fit
    α with; the data must have been reduced with that parameter's start
    value as α; they are re-formed at α = 1 (A₁ = (ρ − 1)/(ρ + 1) with
    ρ = α(1 + A)/(1 − A), errors by dA₁/dA, exact for counts reduced at α)
    and the model mapped onto them, as a fit file fits α. The same fitter,
    with the same options (errors and seed as kelvra.fit's; fit_options: the
    [fit] table's other keys, max_iterations, step_fraction, ...) as
    kelvra.fit. Returns a FitResult.
    """
    if isinstance(t, Asymmetry):
        if alpha is not None:
            p = (parameters or {}).get(str(alpha))
            start = p.get("value") if isinstance(p, dict) else p
            if start is not None and float(start) != t.description["alpha"]:
                raise FitFileError(f"{_NAME}: parameters.{alpha}: the data were reduced with alpha = "
                                   f"{t.description['alpha']:g}; start {alpha} there (the model maps the "
                                   f"asymmetry from the α of the reduction)")
        t, y, err = t.time_us, t.asymmetry, t.error
    if y is None or err is None:
        raise FitFileError(f"{_NAME}: data: fit_arrays needs t, y and err (or an Asymmetry)")
    if alpha is not None:
        p = (parameters or {}).get(str(alpha))
        start = p.get("value") if isinstance(p, dict) else p
        if start is not None and float(start) > 0 and float(start) != 1.0:
            y, err = _at_alpha_one(y, err, float(start))
    block = {"file": "arrays", "forward": {"histograms": "1"}, "backward": {"histograms": "1"},
             "range": _range(t, range), "label": str(label)}
    if alpha is not None:
        block["alpha"] = str(alpha)
    return _arrays_fit("kelvra.fit_arrays", model, block, (t, y, err), parameters, "chi2", errors, out, fit_options,
                       seed)


def _at_alpha_one(y, err, alpha):
    """An asymmetry reduced with α re-formed at α = 1: with F/B = α(1 + A)/(1 − A),
    A₁ = (F − B)/(F + B); errors carried by dA₁/dA = 4r/((1 + A) + r(1 − A))², r = 1/α."""
    import numpy as np

    a, e, r = np.asarray(y, dtype=np.float64), np.asarray(err, dtype=np.float64), 1.0 / alpha
    den = (1 + a) + r * (1 - a)
    return ((1 + a) - r * (1 - a)) / den, e * 4 * r / (den * den)


def _poisson_counts(who, counts):
    """counts as float64 when every one is a count a Poisson likelihood can take:
    finite, not negative, whole, and at most 2^53 (where doubles stop holding
    every whole number); else InputError naming the first that is not."""
    import numpy as np

    try:
        c = np.asarray(counts, dtype=np.float64)
    except (TypeError, ValueError):
        raise InputError(f"{who}: counts must be numbers") from None
    bad = ~np.isfinite(c) | (c < 0) | (c > 2.0**53) | (np.floor(c) != c)
    if bad.any():
        k = int(np.flatnonzero(bad.ravel())[0])
        x = c.ravel()[k]
        why = ("is not finite" if not np.isfinite(x) else "is negative" if x < 0 else
               "is beyond 2^53, where whole numbers stop being exact" if x > 2.0**53 else "is not a whole number")
        raise InputError(f"{who}: counts[{k}] = {x:.8g} {why}; a likelihood fit takes counts of events")
    return c


@_older_spellings(**_ERRORS)
def fit_counts(model, t, counts, parameters=None, *, n0="N0", nbkg=None, range=None, label="counts",
               errors=None, out=None, fit_options=None, seed=None):
    """A Poisson maximum-likelihood fit of histogram counts.

    The counts are N(t) = N0·exp(−t/τ_μ)·(1 + a(t)) + N_bkg with a(t) the
    asymmetry `model`; n0 and nbkg name the parameters that are N0 and N_bkg
    (nbkg None: no background). t in µs from t0 (bin centres), counts per
    bin (a group's counts, as kelvra.group gives them). The statistic
    minimised is the likelihood-ratio χ² = 2 ln(L_sat/L); the Pearson χ²
    uses √N errors (1 for an empty bin). Returns a FitResult.
    """
    import numpy as np

    counts = _poisson_counts("kelvra.fit_counts", counts)
    err = np.where(counts > 0, np.sqrt(np.abs(counts)), 1.0)
    block = {"file": "arrays", "type": "histogram", "group": {"histograms": "1"}, "range": _range(t, range),
             "label": str(label), "n0": str(n0), "nbkg": "" if nbkg is None else str(nbkg)}
    return _arrays_fit("kelvra.fit_counts", model, block, (t, counts, err), parameters, "likelihood", errors, out,
                       fit_options, seed)


def read_columns(path):
    """One of the toolkit's column files as a dict of numpy arrays by column name.

    The names are a bare line after the `#` header (asymmetry, spectra) or the
    header's last line (fit curves)."""
    import numpy as np

    with open(path) as f:
        text = [line for line in f if line.strip()]
    comments = [line for line in text if line.startswith("#")]
    lines = [line for line in text if not line.startswith("#")]
    try:
        float(lines[0].split()[0])
        names = comments[-1].lstrip("#").split()
    except ValueError:
        names, lines = lines[0].split(), lines[1:]
    rows = np.array([line.split() for line in lines], dtype=np.float64).reshape(-1, len(names))
    return {name: rows[:, i] for i, name in enumerate(names)}


def _toml_value(v):
    import numpy as np

    if isinstance(v, np.generic):
        v = v.item()  # numpy's scalars as the Python numbers they hold
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, numbers.Integral):
        return str(int(v))
    if isinstance(v, numbers.Real):
        return repr(float(v))
    if isinstance(v, str):
        return json.dumps(v)  # a JSON string is a valid TOML basic string
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{_toml_key(k)} = {_toml_value(x)}" for k, x in v.items()) + " }"
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_toml_value(x) for x in v) + "]"
    raise InputTypeError(f"kelvra.fit: {type(v).__name__} values cannot go into a fit description")


def _toml_key(k):
    k = str(k)
    return k if k.replace("_", "").replace("-", "").isalnum() else json.dumps(k)


def _to_toml(d):
    """A fit description dict as TOML: top-level tables, arrays of tables for lists of dicts."""
    lines = []
    for key, value in d.items():
        if isinstance(value, dict):
            lines.append(f"[{_toml_key(key)}]")
            lines += [f"{_toml_key(k)} = {_toml_value(v)}" for k, v in value.items()]
        elif isinstance(value, (list, tuple)) and value and all(isinstance(x, dict) for x in value):
            for item in value:
                lines.append(f"[[{_toml_key(key)}]]")
                lines += [f"{_toml_key(k)} = {_toml_value(v)}" for k, v in item.items()]
        else:
            lines.insert(0, f"{_toml_key(key)} = {_toml_value(value)}")
        lines.append("")
    return "\n".join(lines)
