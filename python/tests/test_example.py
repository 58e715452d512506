"""The example script runs headless and draws its figure, so it cannot rot."""
import os
import runpy

from conftest import SOURCE


def test_example_fits_the_musr_run_and_plots(scratch):
    example = runpy.run_path(os.path.join(SOURCE, "python", "examples", "fit_musr.py"))
    result = example["main"]("figure.png")
    assert abs(result["parameters"]["field"]["value"] - 20.0) < 1.0  # the run's nominal transverse field
    assert os.path.getsize("figure.png") > 10_000
