# %% [markdown]
# # MUSR run 32482, step by step
#
# A notebook-style walk through the Python package: each `# %%` cell runs in
# Jupyter (or VS Code) as it stands, and the whole file runs as a script:
#
#     PYTHONPATH=build/python /usr/bin/python3 python/examples/musr_notebook.py
#
# The run: ISIS MUSR, CaSO4·2H2O at 300 K in a transverse field of 20 G.
# Times are in µs from t0; the asymmetry is (F − αB)/(F + αB); errors are
# one standard deviation from Poisson counts.

# %%
import os

import matplotlib
import numpy as np

if __name__ == "__main__":
    matplotlib.use("Agg")  # as a script: no display
import kelvra  # noqa: E402

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "runs", "32482.NXS")
MODEL = "cos_expdamp(asym, gamma_mu*field, phase, rate, base)"
START = {"asym": {"value": 0.2, "min": 0.0, "max": 0.4}, "field": {"value": 25.0, "step": 0.5},
         "phase": 0.0, "rate": {"value": 0.1, "min": 0.0}, "base": 0.0}

# %% [markdown]
# ## The run and its reduction

# %%
run = kelvra.load(RUN)
print(run["histograms"].shape, "(periods, histograms, bins)")
a = kelvra.asymmetry(RUN, "group:1", "group:2", pack=4, dead_time="none")  # the file's own two groups
a

# %% [markdown]
# ## A χ² fit of the arrays
# `fit_arrays` takes numpy arrays (or the Asymmetry itself); in Jupyter the
# result shows as a table of parameters.

# %%
r = kelvra.fit_arrays(MODEL, a, parameters=START, range=(0.1, 10.0))
r

# %%
print(f"B = {r.values['field']:.3f} ± {r.errors['field']:.3f} G, chi2/ndf = {r.chi2_per_ndf:.3f}")
print("correlation of field and phase:", round(float(r.correlation[r.names.index("field"), r.names.index("phase")]), 3))
fig = r.plot()

# %% [markdown]
# ## The same run as counts, with the Poisson likelihood
# One bank's counts N(t) = N0·exp(−t/τ_μ)·(1 + a(t)); N0 is fitted with the
# precession.

# %%
g = kelvra.group(RUN, "1-16", pack=4, dead_time="none")
counts = kelvra.fit_counts("cos_expdamp(asym, gamma_mu*field, phase, rate, 0)", g["time_us"], g["counts"],
                           {"N0": float(np.max(g["counts"])), "asym": 0.2, "field": {"value": 25.0, "step": 0.5},
                            "phase": 0.0, "rate": {"value": 0.1, "min": 0.0}}, range=(0.1, 10.0))
print(f"counts: B = {counts.values['field']:.3f} ± {counts.errors['field']:.3f} G "
      f"(likelihood-ratio chi2/ndf = {counts.chi2_per_ndf:.3f})")

# %% [markdown]
# ## Keeping the results
# Files are written only when asked: `out=` writes fit.json, fit.txt and the
# figure as `kelvra fit --out` does.

# %%
if __name__ == "__main__":
    print(r.to_json()[:200], "...")
