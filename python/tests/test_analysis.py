"""kelvra.load, asymmetry and fit against the command line on the shared runs."""
import json
import os

import numpy as np
import pytest

import kelvra
from conftest import SOURCE, kelvra_cli

RUNS = os.path.join(SOURCE, "data", "runs")
FILES = ["32482.NXS", "HIFI00180594.nxs", "deltat_pta_gps_3110.bin"]
MUSR_FIT = os.path.join(SOURCE, "analysis", "fit", "examples", "musr_32482.toml")


@pytest.mark.parametrize("name", FILES)
def test_load_matches_kelvra_info(name):
    path = os.path.join(RUNS, name)
    _, out, _ = kelvra_cli("info", path, "--json")
    run = kelvra.load(path)
    assert run["metadata"] == json.loads(out)
    h = run["histograms"]
    assert h.dtype == np.int64
    assert h.shape == (run["metadata"]["periods"], run["metadata"]["histograms"], run["metadata"]["bins"])


def test_load_reads_the_counts_of_the_file():
    # PSI-BIN keeps histogram 1's 8192 counts as little-endian 32-bit integers
    # right after the 1024-byte header; read here straight from the bytes.
    path = os.path.join(RUNS, "deltat_pta_gps_3110.bin")
    run = kelvra.load(path)
    with open(path, "rb") as f:
        raw = f.read()
    first = np.frombuffer(raw[1024:1024 + 4 * 8192], dtype="<i4")
    np.testing.assert_array_equal(run["histograms"][0, 0], first)


def test_asymmetry_matches_kelvra_asymmetry(scratch):
    path = os.path.join(RUNS, "32482.NXS")
    kelvra_cli("asymmetry", path, "--forward", "1-16", "--backward", "17-32", "--pack", 4, "--deadtime", "none",
               "--out", "cli")
    cli = kelvra.read_columns("cli/asymmetry.txt")
    a = kelvra.asymmetry(path, "1-16", "17-32", pack=4, deadtime="none")
    # The file carries the values with 9 significant digits or more.
    for name in ("time_us", "asymmetry", "error"):
        np.testing.assert_allclose(a[name], cli[name], rtol=1e-8, atol=1e-12, err_msg=name)


def test_bad_input_raises_with_the_command_line_message(scratch):
    with open("junk.bin", "wb") as f:
        f.write(b"not a run file at all")
    code, _, err = kelvra_cli("info", "junk.bin", check=False)
    assert code == 1
    with pytest.raises(kelvra.DataError) as info:
        kelvra.load("junk.bin")
    assert str(info.value) in err
    with pytest.raises(kelvra.DataError, match="histogram"):
        kelvra.asymmetry(os.path.join(RUNS, "32482.NXS"), "1-16", "17-99", deadtime="none")


def test_fit_through_python_equals_the_command_line(scratch):
    code, _, _ = kelvra_cli("fit", MUSR_FIT, "--out", "cli", check=False)
    assert code == 0
    with open("cli/fit.json") as f:
        cli = json.load(f)
    py = kelvra.fit(MUSR_FIT, out="py")
    assert py["exit_code"] == 0
    for name, p in cli["parameters"].items():
        assert py["parameters"][name]["value"] == p["value"]
        assert py["parameters"][name]["error"] == p["error"]
    assert py["chi2"] == cli["chi2"] and py["ndf"] == cli["ndf"]
    field = py["parameters"]["field"]
    assert abs(field["value"] - 20.0) < 1.0 and field["error"] > 0  # MUSR 32482: TF 20 G
    c = py["curves"][0]
    np.testing.assert_allclose(c["residual"], c["data"] - c["model"], atol=1e-6)
    assert "field" in py["console"]


def test_fit_from_a_dict_with_the_file_keys(scratch):
    description = {
        "data": [{"file": os.path.join(RUNS, "32482.NXS"), "forward": {"histograms": "1-16"},
                  "backward": {"histograms": "17-32"}, "alpha": 1.0, "pack": 4, "dead_time": "none",
                  "range": [0.1, 10.0]}],
        "parameters": {"asym": {"value": 0.2, "min": 0.0, "max": 0.4}, "field": {"value": 25.0, "step": 0.5},
                       "phase": {"value": 0.0}, "rate": {"value": 0.1, "min": 0.0}, "base": {"value": 0.0}},
        "model": {"asymmetry": "cos_expdamp(asym, gamma_mu*field, phase, rate, base)"},
    }
    from_dict = kelvra.fit(description, out="d")
    from_file = kelvra.fit(MUSR_FIT, out="f")
    assert from_dict["parameters"]["field"]["value"] == from_file["parameters"]["field"]["value"]
    bad = dict(description, model={"asymmetry": "no_such_plugin(asym)"})
    with pytest.raises(kelvra.FitFileError, match="no_such_plugin"):
        kelvra.fit(bad, out="bad")
    assert not [n for n in os.listdir(".") if n.startswith(".kelvra-fit-")]


def test_fit_results_come_only_from_this_fit(scratch):
    # A global fit of two blocks gives two curves; a folder holding earlier
    # results is refused rather than read back.
    glob = kelvra.fit(os.path.join(SOURCE, "analysis", "fit", "examples", "musr_32482_global.toml"), out="g")
    assert len(glob["blocks"]) == 2 and len(glob["curves"]) == 2
    assert glob["curves"][1]["time_us"].size == glob["blocks"][1]["points"]
    with pytest.raises(ValueError, match="not empty"):
        kelvra.fit(MUSR_FIT, out="g")


def test_a_sequential_fit_returns_every_run(scratch):
    seq = kelvra.fit(os.path.join(SOURCE, "analysis", "fit", "examples", "gps_sequence.toml"), out="s")
    assert [r["run"] for r in seq["runs"]] == [3110, 3111, 3112]
    for r in seq["runs"]:
        assert r["fit"]["parameters"].keys() == r["parameters"].keys()
        assert len(r["fit"]["curves"]) == 1
