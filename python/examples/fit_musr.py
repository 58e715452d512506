"""A measured run from Python, notebook style: load, reduce, fit, plot.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/fit_musr.py [OUT.png]

MUSR run 32482 (ISIS; CaSO4·2H2O at 300 K in a transverse field of 20 G):
the forward and backward detector banks are reduced to an asymmetry, fitted
with an exponentially damped precession whose frequency is gamma_mu·B, and
plotted with the fit and its residuals.
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402

import kelvra  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "data", "runs", "32482.NXS")


def main(out="musr_32482_fit.png"):
    meta = kelvra.load(RUN)["metadata"]
    print(f"run {meta['run']} on {meta['instrument']}: {meta['sample']}, {meta['temperature_K']} K, "
          f"{meta['field_G']} G, {meta['histograms']} histograms of {meta['bins']} bins")

    # The fit file's keys as a dict. The file's good-frame count is too low for
    # its own dead times, so the correction is switched off.
    result = kelvra.fit({
        "data": [{"file": RUN, "forward": {"histograms": "1-16"}, "backward": {"histograms": "17-32"},
                  "alpha": 1.0, "pack": 4, "dead_time": "none", "range": [0.1, 10.0]}],
        "parameters": {"asym": {"value": 0.2, "min": 0.0, "max": 0.4},
                       "field": {"value": 25.0, "step": 0.5},
                       "phase": {"value": 0.0}, "rate": {"value": 0.1, "min": 0.0}, "base": {"value": 0.0}},
        "model": {"asymmetry": "cos_expdamp(asym, gamma_mu*field, phase, rate, base)"},
    })
    for name, p in result["parameters"].items():
        print(f"  {name:6s} = {p['value']:.5g} ± {p['error']:.2g}")
    print(f"  chi2/ndf = {result['chi2_per_ndf']:.3f} ({result['ndf']} degrees of freedom)")

    c = result["curves"][0]
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(8, 6), gridspec_kw={"height_ratios": [3, 1]})
    top.errorbar(c["time_us"], c["data"], c["error"], fmt=".", ms=2, lw=0.5, label="data")
    top.plot(c["time_us"], c["model"], "r-", lw=1, label="fit")
    top.set_ylabel("asymmetry")
    top.set_title(f"MUSR {meta['run']}: B = {result['parameters']['field']['value']:.2f} "
                  f"± {result['parameters']['field']['error']:.2f} G")
    top.legend()
    bottom.errorbar(c["time_us"], c["residual"], c["error"], fmt=".", ms=2, lw=0.5)
    bottom.axhline(0, color="k", lw=0.5)
    bottom.set_xlabel("time (µs)")
    bottom.set_ylabel("residual")
    fig.tight_layout()
    fig.savefig(out, dpi=120)
    print(f"wrote {out}")
    return result


if __name__ == "__main__":
    main(*sys.argv[1:2])
