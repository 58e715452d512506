"""kelvra.fit_arrays against the fits users write instead, as ratios in one run.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/fit_vs_reference.py

Two fits, each on the same arrays for every route:
  * an 850-point asymmetry (0.1 + 0.016 i µs, 2000-count errors, seed 5) of
    cos_expdamp(asym, gamma_mu*field, phase, 0, 0) * stretched_decay(1, rate, beta, 0),
    5 free parameters;
  * the GPS run 3110 reduced as analysis/fit/examples/gps_sequence.toml
    reduces it (histograms 3 / 4, background bins 20-240, pack 8, 0.02-6 µs),
    with that file's two-line model, 8 free parameters.
Routes: kelvra.fit_arrays with errors="covariance" (the fit and the
covariance matrix, no profiles); a numpy float64 model minimised by iminuit's
MIGRAD then HESSE (when iminuit is installed: Debian python3-iminuit); the
same numpy model by scipy.optimize.least_squares (trust region, its Jacobian
by finite differences). The times are the fastest of five repetitions, the
routes interleaved; each route starts from the same values, and the minima
are printed so that the fits can be seen to agree.
"""
import os
import timeit

import numpy as np

import kelvra

HERE = os.path.dirname(os.path.abspath(__file__))
GPS = os.path.join(HERE, "..", "..", "data", "runs", "deltat_pta_gps_3110.bin")
GAMMA_MU = 0.0851615503  # rad µs⁻¹ G⁻¹, the fitter's gamma_mu


def product_case():
    rng = np.random.default_rng(5)
    t = 0.1 + 0.016 * np.arange(850)
    a = 0.2 * np.cos(GAMMA_MU * 71.0 * t + 0.3) * np.exp(-((0.3 * t) ** 1.4))
    err = np.full_like(t, 1.0 / np.sqrt(2000.0))
    y = a + rng.normal(0.0, 1.0, t.size) * err
    model = "cos_expdamp(asym, gamma_mu*field, phase, 0, 0) * stretched_decay(1, rate, beta, 0)"
    start = {"asym": 0.18, "field": 70.0, "phase": 0.25, "rate": {"value": 0.25, "min": 0.0},
             "beta": {"value": 1.2, "min": 0.1, "max": 5.0}}

    def f(t, asym, field, phase, rate, beta):
        return np.cos(GAMMA_MU * field * t + phase) * asym * np.exp(-((rate * t) ** beta))

    return "850-point cos_expdamp*stretched_decay", model, t, y, err, start, f


def gps_case():
    a = kelvra.asymmetry(GPS, "3", "4", background=(20, 240), pack=8)
    keep = (a.time_us >= 0.02) & (a.time_us <= 6.0) & np.isfinite(a.error) & (a.error > 0)
    t, y, err = a.time_us[keep], a.asymmetry[keep], a.error[keep]
    model = ("cos_expdamp(asym, gamma_mu*field, phase, rate, base) + "
             "cos_quaddamp(asym_bg, gamma_mu*field_bg, phase, sigma_bg, 0)")
    start = {"asym": {"value": 0.19, "min": 0.0, "max": 0.4}, "field": 105.0, "phase": 0.3,
             "rate": {"value": 2.3, "min": 0.0}, "asym_bg": {"value": 0.016, "min": 0.0, "max": 0.4},
             "field_bg": 146.0, "sigma_bg": {"value": 0.3, "min": 0.0}, "base": 0.0}

    def f(t, asym, field, phase, rate, asym_bg, field_bg, sigma_bg, base):
        return (np.cos(GAMMA_MU * field * t + phase) * asym * np.exp(-rate * t) + base +
                np.cos(GAMMA_MU * field_bg * t + phase) * asym_bg * np.exp(-((sigma_bg * t) ** 2)))

    return f"GPS 3110, {t.size} points", model, t, y, err, start, f


def value(p):
    return p["value"] if isinstance(p, dict) else p


def bounds(p):
    if not isinstance(p, dict):
        return (-np.inf, np.inf)
    return (p.get("min", -np.inf), p.get("max", np.inf))


def routes(case):
    label, model, t, y, err, start, f = case
    names = list(start)
    x0 = [value(start[n]) for n in names]
    out = {}

    def ours():
        r = kelvra.fit_arrays(model, t, y, err, start, errors="covariance")
        return r.chi2, [r.values[n] for n in names]
    out["kelvra.fit_arrays"] = ours

    try:
        import iminuit
        from iminuit.cost import LeastSquares

        def minuit():
            m = iminuit.Minuit(LeastSquares(t, y, err, f), *x0, name=names)
            for n in names:
                lo, hi = bounds(start[n])
                if np.isfinite(lo) or np.isfinite(hi):
                    m.limits[n] = (None if not np.isfinite(lo) else lo, None if not np.isfinite(hi) else hi)
            m.migrad()
            m.hesse()
            return m.fval, list(m.values)
        out[f"numpy+iminuit {iminuit.__version__} MIGRAD+HESSE"] = minuit
    except ImportError:
        pass
    try:
        from scipy.optimize import least_squares

        lo = [bounds(start[n])[0] for n in names]
        hi = [bounds(start[n])[1] for n in names]

        def scipy_fit():
            r = least_squares(lambda p: (f(t, *p) - y) / err, x0, bounds=(lo, hi))
            return 2.0 * r.cost, list(r.x)
        out["numpy+scipy least_squares"] = scipy_fit
    except ImportError:
        pass
    return label, out


def main():
    for case in (product_case(), gps_case()):
        label, fits = routes(case)
        best = {k: float("inf") for k in fits}
        for _ in range(5):
            for k, fit in fits.items():  # interleaved
                best[k] = min(best[k], min(timeit.repeat(fit, number=1, repeat=3)))
        ref = best["kelvra.fit_arrays"]
        print(label)
        for k, fit in fits.items():
            chi2, v = fit()
            print(f"  {k:44s} {best[k] * 1e3:7.2f} ms  ({best[k] / ref:5.2f}x kelvra)  chi2 {chi2:.4f}  "
                  + " ".join(f"{x:.5g}" for x in v))
        if not any(k.startswith("numpy+iminuit") for k in fits):
            print("  (iminuit is not installed: Debian python3-iminuit)")


if __name__ == "__main__":
    main()
