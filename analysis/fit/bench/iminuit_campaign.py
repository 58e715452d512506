"""The reference figures of the start campaign (bench/campaign_bench.cpp),
measured by hand with iminuit (MINUIT2's MIGRAD) on the same problems:

    build/bin/kelvra fit analysis/fit/examples/musr_32482.toml --out /tmp/musr --figures none
    /usr/bin/python3 analysis/fit/bench/iminuit_campaign.py /tmp/musr/fit.txt

(iminuit from the Debian package python3-iminuit; it is not needed to
build or test.) MUSR 32482: the fit's data columns (time, asymmetry,
error) as fit.txt writes them, the fit file's starts and limits with the
phase spread over [−π, π). The TF run: the recipe of
tests/campaign.h (0.2·e^{−0.3t}·cos(γ_μ·71 G·t + 0.3), 850 bins of
0.016 µs, 2000 forward counts a bin, Poisson forward and backward
histograms), drawn here by numpy, its minimum by the same scan (field
grid, rate by golden section, the linear parameters exactly); starts
within ±5 G of 71 G at any phase. A start succeeds when MIGRAD's minimum
is valid and within 0.01 of the reference χ²; "false" counts valid
minima elsewhere.
"""
import sys

import numpy as np
from iminuit import Minuit

GAMMA_MU = 0.0851615503  # rad/µs/G


def model(t, asym, field, phase, rate, base):
    return asym * np.exp(-rate * t) * np.cos(GAMMA_MU * field * t + phase) + base


def campaign(t, y, e, starts, reference, limits):
    def chi2(asym, field, phase, rate, base):
        return float(np.sum(((y - model(t, asym, field, phase, rate, base)) / e) ** 2))

    chi2.errordef = Minuit.LEAST_SQUARES
    ok = false = 0
    for s in starts:
        m = Minuit(chi2, **s)
        m.errors["field"] = 0.5
        for name, lim in limits.items():
            m.limits[name] = lim
        m.migrad()
        at = abs(m.fval - reference) < 0.01
        ok += bool(m.valid and at)
        false += bool(m.valid and not at)
    return ok, false


def golden(f, lo, hi):
    g = (5 ** 0.5 - 1) / 2
    a, b = lo, hi
    x1, x2 = b - g * (b - a), a + g * (b - a)
    f1, f2 = f(x1), f(x2)
    for _ in range(80):
        if f1 < f2:
            b, x2, f2 = x2, x1, f1
            x1 = b - g * (b - a)
            f1 = f(x1)
        else:
            a, x1, f1 = x1, x2, f2
            x2 = a + g * (b - a)
            f2 = f(x2)
    return f(0.5 * (a + b))


def scan(t, y, e, lo, hi):
    w = 1 / e ** 2

    def linear(field, rate):
        d = np.exp(-rate * t)
        F = np.stack([d * np.cos(GAMMA_MU * field * t), -d * np.sin(GAMMA_MU * field * t), np.ones_like(t)])
        A = (F * w) @ F.T
        v = (F * w) @ y
        return float(np.sum(w * y * y) - v @ np.linalg.solve(A, v))

    over_rate = lambda f: golden(lambda r: linear(f, r), 0.0, 3.0)
    grid = np.arange(lo, hi, 0.02)
    best = grid[int(np.argmin([over_rate(f) for f in grid]))]
    return golden(over_rate, best - 0.02, best + 0.02)


def main():
    t, y, e = np.loadtxt(sys.argv[1], usecols=(0, 1, 2), unpack=True)
    limits = {"asym": (0, 0.4), "rate": (0, None)}
    for n in (24, 200):
        starts = [dict(asym=0.2, field=25.0, phase=-np.pi + 2 * np.pi * (k + 0.5) / n, rate=0.1, base=0.0)
                  for k in range(n)]
        ok, false = campaign(t, y, e, starts, 285.168, limits)
        print(f"MUSR 32482, {n} phase starts: {ok} reached chi2 285.168, {false} valid elsewhere")
    rng = np.random.default_rng(29)
    tt = 0.1 + 0.016 * np.arange(850)
    a = 0.2 * np.exp(-0.3 * tt) * np.cos(GAMMA_MU * 71.0 * tt + 0.3)
    mean = 2000 * np.exp(-tt / 2.1969811)
    F, B = rng.poisson(mean * (1 + a)).astype(float), rng.poisson(mean * (1 - a)).astype(float)
    keep = (F > 0) & (B > 0)
    tt, F, B = tt[keep], F[keep], B[keep]
    yy = (F - B) / (F + B)
    ee = 2 * np.sqrt(B * B * F + F * F * B) / (F + B) ** 2
    reference = scan(tt, yy, ee, 66, 76)
    u = rng.uniform(size=(400, 2))
    starts = [dict(asym=0.2, field=66 + 10 * f, phase=-np.pi + 2 * np.pi * p, rate=0.5, base=0.0) for f, p in u]
    ok, false = campaign(tt, yy, ee, starts, reference, {"asym": (0, 0.4), "rate": (0, None)})
    print(f"TF run, {len(starts)} starts (field 71 ± 5 G, any phase): {ok} reached chi2 {reference:.3f}, "
          f"{false} valid elsewhere")


if __name__ == "__main__":
    main()
