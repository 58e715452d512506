"""A measured run from Python: load, reduce, fit in memory, plot.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/fit_musr.py [OUT.png]

MUSR run 32482 (ISIS; CaSO4·2H2O at 300 K in a transverse field of 20 G):
the forward and backward detector banks are reduced to an asymmetry, fitted
with an exponentially damped precession whose frequency is gamma_mu·B, and
plotted with the fit and its residuals. Nothing is written but the figure.
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed

import kelvra  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "data", "runs", "32482.NXS")


def main(out="musr_32482_fit.png"):
    meta = kelvra.load(RUN)["metadata"]
    print(f"run {meta['run']} on {meta['instrument']}: {meta['sample']}, {meta['temperature_K']} K, "
          f"{meta['field_G']} G, {meta['histograms']} histograms of {meta['bins']} bins")

    # The file's good-frame count is too low for its own dead times, so the
    # correction is switched off.
    a = kelvra.asymmetry(RUN, "1-16", "17-32", pack=4, dead_time="none")
    result = kelvra.fit({
        "data": [{"data": a, "range": [0.1, 10.0]}],
        "parameters": {"asym": {"value": 0.2, "min": 0.0, "max": 0.4},
                       "field": {"value": 25.0, "step": 0.5},
                       "phase": {"value": 0.0}, "rate": {"value": 0.1, "min": 0.0}, "base": {"value": 0.0}},
        "model": {"asymmetry": "cos_expdamp(asym, gamma_mu*field, phase, rate, base)"},
    })
    for name in result.names:
        print(f"  {name:6s} = {result.values[name]:.5g} ± {result.errors[name]:.2g} {result.units[name]}")
    print(f"  chi2/ndf = {result.chi2_per_ndf:.3f} ({result.ndf} degrees of freedom)")

    fig = result.plot()
    fig.axes[0].set_title(f"MUSR {meta['run']}: B = {result.values['field']:.2f} ± {result.errors['field']:.2f} G")
    fig.tight_layout()
    fig.savefig(out, dpi=120)
    print(f"wrote {out}")
    return result


if __name__ == "__main__":
    main(*sys.argv[1:2])
