"""kelvra.eval against the same closed forms written in numpy float64, as
ratios in one run, on 2000 points (0 ... 16 µs).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/eval_vs_numpy.py

Each numpy formula is what a user writes for the plug-in's formula (its
header's, P1 = p[0]); its values are checked against kelvra.eval (within
2 float ulps, or 1e-7 absolute where the value is near zero) so that the two
compute the same function. kelvra.eval takes the model curve where the
plug-in has one (see kelvra.eval). Times are the fastest of five repeats,
interleaved; the ratio is kelvra's time over numpy's (below 1: kelvra faster).
"""
import timeit

import numpy as np

import kelvra

G = 0.0851615503


def gb(d, t):  # the static Gaussian Kubo–Toyabe bracket
    x2 = (d * t) ** 2
    return 1 / 3 + 2 / 3 * (1 - x2) * np.exp(-x2 / 2)


CASES = [
    # the original nineteen's closed forms
    ("cos_expdamp", [0.2, 6.05, 0.3, 0.4, 0.01], lambda p, t: np.cos(p[1] * t + p[2]) * p[0] * np.exp(-p[3] * t) + p[4]),
    ("cos_quaddamp", [0.2, 6.05, 0.3, 0.2, 0.01],
     lambda p, t: np.cos(p[1] * t + p[2]) * p[0] * np.exp(-(p[3] * t) ** 2) + p[4]),
    ("cos_damped_plus_decay", [0.2, 6.05, 0.3, 0.4, 0.05, 0.1, 0.01],
     lambda p, t: np.cos(p[1] * t + p[2]) * p[0] * np.exp(-p[3] * t) + p[4] * np.exp(-p[5] * t) + p[6]),
    ("kubo_gauss", [0.25, 0.35, 0.02], lambda p, t: p[0] * gb(p[1], t) + p[2]),
    ("kubo_lorentz", [0.25, 0.35, 0.02],
     lambda p, t: p[0] * (1 / 3 + 2 / 3 * (1 - p[1] * t) * np.exp(-p[1] * t / 2)) + p[2]),
    ("kubo_gauss_damped", [0.25, 0.35, 0.1, 0.02], lambda p, t: np.exp(-p[2] * t) * p[0] * gb(p[1], t) + p[3]),
    ("kubo_gauss_stretched", [0.25, 0.35, 0.1, 0.7, 0.02],
     lambda p, t: np.exp(-(p[2] * t) ** p[3]) * p[0] * gb(p[1], t) + p[4]),
    ("stretched_decay", [1.0, 0.3, 1.4, 0.0], lambda p, t: np.exp(-(p[1] * t) ** p[2]) * p[0] + p[3]),
    ("stretched_plus_decay", [0.2, 0.8, 0.5, 0.1, 3.0, 0.01],
     lambda p, t: np.exp(-(p[1] * t) ** p[2]) * p[0] + p[3] * np.exp(-p[4] * t) + p[5]),
    ("quadratic", [1.0, 2.0, 3.0], lambda p, t: p[0] * t * t + p[1] * t + p[2]),
    # some of the toolkit's own
    ("gauss_decay", [1.0, 0.4, 0.02], lambda p, t: p[0] * np.exp(-(p[1] * t) ** 2 / 2) + p[2]),
    ("kubo_lorentz_standard", [1.0, 0.5, 0.0],
     lambda p, t: p[0] * (1 / 3 + 2 / 3 * (1 - p[1] * t) * np.exp(-p[1] * t)) + p[2]),
    ("cos_stretched", [0.2, 6.05, 0.3, 0.4, 1.4, 0.0],
     lambda p, t: p[0] * np.cos(p[1] * t + p[2]) * np.exp(-(p[3] * t) ** p[4]) + p[5]),
    ("abragam", [1.0, 0.5, 2.0, 0.0],
     lambda p, t: p[0] * np.exp(-(p[1] / p[2]) ** 2 * (np.exp(-p[2] * t) - 1 + p[2] * t)) + p[3]),
    ("internal_field_lorentz", [0.2, 6.05, 0.3, 0.5, 0.1, 0.0],
     lambda p, t: p[0] * (2 / 3 * np.cos(p[1] * t + p[2]) * np.exp(-p[3] * t) + 1 / 3 * np.exp(-p[4] * t)) + p[5]),
    ("internal_field_gauss", [0.2, 6.05, 0.3, 0.5, 0.1, 0.0],
     lambda p, t: p[0] * (2 / 3 * np.cos(p[1] * t + p[2]) * np.exp(-(p[3] * t) ** 2 / 2)
                          + 1 / 3 * np.exp(-p[4] * t)) + p[5]),
]


def best(f, number=200):
    return min(timeit.repeat(f, number=number, repeat=5)) / number


def main():
    t32 = np.linspace(0, 16, 2000, dtype=np.float32)
    t64 = t32.astype(np.float64)
    worst = 0.0
    for name, params, formula in CASES:
        p = [float(np.float32(v)) for v in params]
        want = formula(p, t64)
        got = kelvra.eval(name, params, t32).astype(np.float64)
        ulp = np.spacing(np.abs(want).astype(np.float32)).astype(np.float64)
        assert np.all((np.abs(got - want) <= 2 * ulp) | (np.abs(got - want) <= 1e-7)), name
        ours, theirs = best(lambda: kelvra.eval(name, params, t32)), best(lambda: formula(p, t64))
        worst = max(worst, ours / theirs)
        print(f"{name:24s} kelvra.eval {ours * 1e6:6.1f} us  numpy {theirs * 1e6:6.1f} us  ratio {ours / theirs:.2f}")
    print(f"worst ratio {worst:.2f} (kelvra.eval time / numpy time)")


if __name__ == "__main__":
    main()
