"""A Python fit of MUSR run 32482 in memory against the file-based route it
replaces, as ratios in one run.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/fit_bench.py

The file-based route is kept below as it was: a dict becomes TOML in a
temporary file, the fit writes fit.json, fit.txt and fit.png into a
temporary folder, Python reads them back and removes the folder. The
in-memory route is kelvra.fit of the same description; kelvra.fit_arrays
and kelvra.fit of a description whose data block is an Asymmetry fit the
already reduced asymmetry. "Beyond the minimisation" is the call's
time less the fitter's own time (fit.json's "seconds").

The run (NeXus v1, HDF4) is read by the toolkit's HDF4 reading program,
spawned from this process. The reading it replaced, the NeXus library in a
fork of this process, is kept as build/lib/libkelvra_bench_napi_reference.so
and timed here through ctypes against kelvra.load of the same file; the
in-memory fit as it was before the reading program is the measured fit with
the one reading exchanged for the other.
"""
import ctypes
import json
import os
import shutil
import tempfile
import timeit

import kelvra
from kelvra import _kelvra

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "data", "runs", "32482.NXS")
MODEL = "cos_expdamp(asym, gamma_mu*field, phase, rate, base)"
PARAMETERS = {"asym": {"value": 0.2, "min": 0.0, "max": 0.4}, "field": {"value": 25.0, "step": 0.5},
              "phase": {"value": 0.0}, "rate": {"value": 0.1, "min": 0.0}, "base": {"value": 0.0}}
DESCRIPTION = {
    "data": [{"file": os.path.abspath(RUN), "forward": {"histograms": "1-16"}, "backward": {"histograms": "17-32"},
              "alpha": 1.0, "pack": 4, "dead_time": "none", "range": [0.1, 10.0]}],
    "parameters": PARAMETERS,
    "model": {"asymmetry": MODEL},
}


def file_based_fit(description, folder):
    """The route through files, as kelvra.fit took it before (the TOML goes
    into `folder` rather than the caller's working folder)."""
    out = tempfile.mkdtemp(prefix="kelvra-fit-")
    fd, temp = tempfile.mkstemp(prefix=".kelvra-fit-", suffix=".toml", dir=folder)
    try:
        with os.fdopen(fd, "w") as f:
            f.write(kelvra._to_toml(description))
        code, console = _kelvra.fit_file(temp, out, False)
        with open(os.path.join(out, "fit.json")) as f:
            result = json.load(f)
        result["curves"] = [kelvra.read_columns(os.path.join(out, b["curve_file"])) for b in result["blocks"]]
        result.update(console=console, exit_code=code)
        return result
    finally:
        os.unlink(temp)
        shutil.rmtree(out, ignore_errors=True)


def napi_fork_reader():
    """The earlier NeXus v1 reading, or None when the library is not built."""
    lib = os.path.join(os.path.dirname(kelvra.__file__), "..", "..", "lib", "libkelvra_bench_napi_reference.so")
    if not os.path.exists(lib):
        return None
    f = ctypes.CDLL(lib).kelvra_bench_read_v1_napi_fork
    f.argtypes, f.restype = [ctypes.c_char_p], ctypes.c_int
    path = os.path.abspath(RUN).encode()
    assert f(path) == 32, "the earlier reading must read the run"
    return lambda: f(path)


def best(f, number=20):
    return min(timeit.repeat(f, number=number, repeat=5)) / number


def main():
    folder = tempfile.mkdtemp(prefix="kelvra-bench-")
    kelvra.keep_runs(0)  # every figure below but the last two reads the run afresh
    try:
        old = file_based_fit(DESCRIPTION, folder)
        new = kelvra.fit(DESCRIPTION)
        assert old["parameters"] == new.json["parameters"], "the two routes must give the same fit"
        a = kelvra.asymmetry(RUN, "1-16", "17-32", pack=4, dead_time="none")
        minimise = min(kelvra.fit(DESCRIPTION).json["seconds"] for _ in range(20))
        t_old = best(lambda: file_based_fit(DESCRIPTION, folder))
        t_new = best(lambda: kelvra.fit(DESCRIPTION))
        block = {"data": [{"data": a, "range": [0.1, 10.0]}], "parameters": PARAMETERS, "model": {"asymmetry": MODEL}}
        t_block = best(lambda: kelvra.fit(block))
        t_arrays = best(lambda: kelvra.fit_arrays(MODEL, a, parameters=PARAMETERS, range=(0.1, 10.0)))
        t_reduce = best(lambda: kelvra.asymmetry(RUN, "1-16", "17-32", pack=4, dead_time="none"))
        t_load = best(lambda: kelvra.load(RUN))
        old_reader = napi_fork_reader()
        t_load_old = best(old_reader) if old_reader else None
        kelvra.keep_runs(256 << 20)  # a session fitting the one run again and again
        t_new_kept = best(lambda: kelvra.fit(DESCRIPTION))
        t_load_kept = best(lambda: kelvra.load(RUN))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"minimisation (fitter's own time)     {minimise * 1e3:8.2f} ms")
    print(f"file-based kelvra.fit (old route)    {t_old * 1e3:8.2f} ms   beyond the minimisation "
          f"{(t_old - minimise) * 1e3:6.2f} ms")
    print(f"in-memory kelvra.fit                 {t_new * 1e3:8.2f} ms   beyond the minimisation "
          f"{(t_new - minimise) * 1e3:6.2f} ms   ratio old/new {t_old / t_new:5.1f}")
    print(f"kelvra.fit of an Asymmetry block     {t_block * 1e3:8.2f} ms   beyond the minimisation "
          f"{(t_block - minimise) * 1e3:6.2f} ms   ratio old/new {t_old / t_block:5.1f}")
    print(f"kelvra.fit_arrays (reduced data)     {t_arrays * 1e3:8.2f} ms   beyond the minimisation "
          f"{(t_arrays - minimise) * 1e3:6.2f} ms")
    print(f"reading and reducing the run alone   {t_reduce * 1e3:8.2f} ms")
    print(f"in-memory kelvra.fit beyond the minimisation and the run's reading "
          f"{(t_new - minimise - t_reduce) * 1e3:6.2f} ms")
    print(f"reading the run: kelvra.load (HDF4 reading program, spawned) {t_load * 1e3:8.2f} ms")
    if t_load_old is not None:
        before = t_new - t_load + t_load_old
        print(f"reading the run as before (NeXus library, forked child)    {t_load_old * 1e3:8.2f} ms   "
              f"ratio before/now {t_load_old / t_load:5.1f}")
        print(f"in-memory kelvra.fit with the earlier reading             {before * 1e3:8.2f} ms   "
              f"beyond the minimisation {(before - minimise) * 1e3:6.2f} ms   ratio before/now {before / t_new:5.2f}")
    print(f"in-memory kelvra.fit, the run kept     {t_new_kept * 1e3:8.2f} ms   beyond the minimisation "
          f"{(t_new_kept - minimise) * 1e3:6.2f} ms   (kelvra.load of the kept run {t_load_kept * 1e3:6.2f} ms)")


if __name__ == "__main__":
    main()
