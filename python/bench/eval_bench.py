"""kelvra.eval against the ctypes route it replaces, as ratios in one run.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/eval_bench.py

The reference is the C++ loop itself: a 2000-point curve is compared with
1/1000 of a 2,000,000-point call, where the per-call cost has vanished, so the
ratio is the Python call's overhead on a fitter-sized curve. The ctypes route
calls the exported entry once per point from Python, as users did before.
"""
import ctypes
import os
import timeit

import numpy as np

import kelvra

NAME, PARAMS = "kubo_gauss", [1.0, 0.5, 0.0]


def best(f, number):
    return min(timeit.repeat(f, number=number, repeat=5)) / number


def main():
    t = np.linspace(0, 10, 2000, dtype=np.float32)
    big = np.linspace(0, 10, 2_000_000, dtype=np.float32)
    loop = best(lambda: kelvra.eval(NAME, PARAMS, big), 3) / 1000
    py = best(lambda: kelvra.eval(NAME, PARAMS, t), 200)

    folder = os.environ.get("KELVRA_MODULE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "modules"))
    lib = ctypes.CDLL(os.path.join(folder, f"{NAME}.so"))
    entry = getattr(lib, "_KUBO_GAUSS@8")
    entry.restype = ctypes.c_float
    entry.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float)]
    P = (ctypes.c_float * 16)(*PARAMS)
    x = ctypes.c_float()

    def via_ctypes():
        out = np.empty(len(t), dtype=np.float32)
        for i, ti in enumerate(t.tolist()):
            x.value = ti
            out[i] = entry(P, ctypes.byref(x))
        return out

    ct = best(via_ctypes, 5)
    # The exported entry's values: kelvra.eval's own are the fitter's model of
    # kubo_gauss (its formula in double), within a float ulp of them.
    assert np.array_equal(via_ctypes(), kelvra.eval(NAME, PARAMS, t, entry=True))
    print(f"2000-point {NAME} curve: C++ loop {loop * 1e6:.1f} us, kelvra.eval {py * 1e6:.1f} us "
          f"({py / loop:.2f}x the loop), ctypes {ct * 1e6:.0f} us ({ct / py:.0f}x kelvra.eval)")


if __name__ == "__main__":
    main()
