"""Fits in memory: FitResult, fit_arrays, fit_counts, descriptions as dicts and text."""
import inspect
import json
import os
import re
import tempfile
import warnings

import numpy as np
import pytest

import kelvra
from conftest import SOURCE, kelvra_cli

RUN = os.path.join(SOURCE, "data", "runs", "32482.NXS")
MUSR_FIT = os.path.join(SOURCE, "analysis", "fit", "examples", "musr_32482.toml")
MODEL = "cos_expdamp(asym, gamma_mu*field, phase, rate, base)"
# The start values and bounds of musr_32482.toml.
PARAMETERS = {"asym": {"value": 0.2, "min": 0.0, "max": 0.4}, "field": {"value": 25.0, "step": 0.5},
              "phase": {"value": 0.0}, "rate": {"value": 0.1, "min": 0.0}, "base": {"value": 0.0}}


def reduced():
    # The reduction musr_32482.toml describes.
    return kelvra.asymmetry(RUN, "1-16", "17-32", pack=4, dead_time="none")


@pytest.fixture
def nothing_left(scratch, tmp_path_factory, monkeypatch):
    """Fails the test when it leaves a file in the temporary folder or the
    working folder. The temporary folder is the test's own (for Python and,
    through TMPDIR, for the C++ side), so other programs' files do not count."""
    temp = str(tmp_path_factory.mktemp("temp"))
    monkeypatch.setenv("TMPDIR", temp)
    monkeypatch.setattr(tempfile, "tempdir", temp)
    before = set(os.listdir("."))
    yield
    assert os.listdir(temp) == []
    assert set(os.listdir(".")) - before == set()


def assert_same_fit(a, b, rtol):
    assert a.names == b.names
    for n in a.names:
        assert a.values[n] == pytest.approx(b.values[n], rel=rtol, abs=1e-300), n
        assert a.errors[n] == pytest.approx(b.errors[n], rel=rtol, abs=1e-300), n
    assert a.chi2 == pytest.approx(b.chi2, rel=rtol) and a.ndf == b.ndf
    np.testing.assert_allclose(a.covariance, b.covariance, rtol=rtol, atol=1e-300)


def test_fit_arrays_reproduces_the_file_fit(nothing_left):
    from_file = kelvra.fit(MUSR_FIT)
    a = reduced()
    for from_arrays in (kelvra.fit_arrays(MODEL, a.time_us, a.asymmetry, a.error, PARAMETERS, range=(0.1, 10.0)),
                        kelvra.fit_arrays(MODEL, a, parameters=PARAMETERS, range=(0.1, 10.0))):
        assert_same_fit(from_arrays, from_file, 1e-9)
        np.testing.assert_array_equal(from_arrays.blocks[0]["time_us"], from_file.blocks[0]["time_us"])
    # An Asymmetry as a data block of a description: its reduction, redone.
    block = kelvra.fit({"data": [{"data": a, "range": [0.1, 10.0]}], "parameters": PARAMETERS,
                        "model": {"asymmetry": MODEL}})
    assert_same_fit(block, from_file, 1e-9)
    assert from_file.json["fit_file"] == MUSR_FIT and block.json["fit_file"] == "<fit description>"


def test_an_asymmetry_block_is_fitted_as_reduced(scratch):
    import shutil

    shutil.copy(RUN, "run.nxs")
    a = kelvra.asymmetry("run.nxs", "1-16", "17-32", pack=4, dead_time="none")
    os.unlink("run.nxs")  # its arrays are fitted: the file is not read again
    r = kelvra.fit({"data": [{"data": a, "range": [0.1, 10.0], "label": "bank pair"}], "parameters": PARAMETERS,
                    "model": {"asymmetry": MODEL}})
    assert_same_fit(r, kelvra.fit(MUSR_FIT), 1e-9)
    assert r.json["blocks"][0]["file"] == os.path.abspath("run.nxs") and r.blocks[0]["label"] == "bank pair"
    # A key beside it that changes the reduction: the file is read with it.
    with pytest.raises(kelvra.FitFileError, match="run.nxs"):
        kelvra.fit({"data": [{"data": a, "range": [0.1, 10.0], "pack": 8}], "parameters": PARAMETERS,
                    "model": {"asymmetry": MODEL}})


def test_the_result_holds_the_fit(nothing_left):
    r = kelvra.fit(MUSR_FIT)
    assert r.converged and r.exit_code == 0 and r.statistic == "chi2"
    assert abs(r.values["field"] - 20.0) < 1.0  # MUSR 32482: TF 20 G
    b = r.blocks[0]
    assert b["time_us"].min() >= 0.1 and b["time_us"].max() <= 10.0 and b["time_us"].size == r.points
    np.testing.assert_array_equal(b["residual"], b["data"] - b["model"])
    # χ² recomputed from the arrays handed back (the model is kept in double).
    assert np.sum(((b["data"] - b["model"]) / b["error"]) ** 2) == pytest.approx(r.chi2, rel=1e-9)
    assert r.ndf == r.points - 5
    # The correlation is the covariance normalised by the errors.
    err = np.array([r.errors[n] for n in r.names])
    np.testing.assert_allclose(r.correlation, r.covariance / np.outer(err, err), rtol=1e-6)
    np.testing.assert_allclose(np.diag(r.correlation), 1.0, rtol=1e-12)
    assert json.loads(r.to_json())["parameters"]["field"]["value"] == r.values["field"]
    assert r.profile_errors is None
    assert r.message == r.json["message"] and r.evaluations > 0
    with pytest.raises(AttributeError):
        r.no_such_entry
    assert "field" in r.console


def test_profile_errors_and_fixed_parameters(nothing_left):
    a = reduced()
    fixed = dict(PARAMETERS, base={"value": np.float64(0.17), "fixed": np.bool_(True)})  # numpy scalars as numbers
    r = kelvra.fit_arrays(MODEL, a, parameters=fixed, range=(0.1, 10.0), errors="profile")
    assert r.fixed["base"] and r.errors["base"] == 0 and r.values["base"] == 0.17
    k = r.names.index("base")
    assert not r.covariance[k].any() and not r.correlation[k].any()
    lower, upper = r.profile_errors["field"]
    # For a nearly parabolic χ² the profile errors are close to the covariance error.
    assert lower < 0 < upper and upper == pytest.approx(r.errors["field"], rel=0.2)


def test_a_fitted_alpha_matches_the_file_fit(nothing_left):
    with open(MUSR_FIT) as f:
        text = f.read().replace("alpha = 1.0", 'alpha = "alpha"').replace("base  = { value = 0.0 }",
                                                                        "base  = { value = 0.0, fixed = true }")
    text = text.replace("[model]", "alpha = { value = 1.0, min = 0.5 }\n\n[model]")
    from_file = kelvra.fit(text, base=os.path.dirname(MUSR_FIT))
    start = dict(PARAMETERS, base={"value": 0.0, "fixed": True}, alpha={"value": 1.0, "min": 0.5})
    from_arrays = kelvra.fit_arrays(MODEL, reduced(), parameters=start, range=(0.1, 10.0), alpha="alpha")
    assert_same_fit(from_arrays, from_file, 1e-9)
    assert from_arrays.values["alpha"] != 1.0  # α moved: 32482's banks differ in efficiency
    with pytest.raises(kelvra.FitFileError, match="reduced with alpha = 1"):
        kelvra.fit_arrays(MODEL, reduced(), parameters=dict(start, alpha=1.2), range=(0.1, 10.0), alpha="alpha")


@pytest.mark.parametrize("alpha", [1.2, 0.8])
def test_a_fitted_alpha_from_data_reduced_at_another_alpha(nothing_left, alpha):
    # The command line reduces at α = 1 and maps the model; arrays reduced at
    # the start α are re-formed to α = 1 first (exact for the counts' ratio),
    # so both fit the same numbers.
    with open(MUSR_FIT) as f:
        text = f.read().replace("alpha = 1.0", 'alpha = "alpha"').replace("base  = { value = 0.0 }",
                                                                        "base  = { value = 0.0, fixed = true }")
    text = text.replace("[model]", f"alpha = {{ value = {alpha}, min = 0.5 }}\n\n[model]")
    from_file = kelvra.fit(text, base=os.path.dirname(MUSR_FIT))
    start = dict(PARAMETERS, base={"value": 0.0, "fixed": True}, alpha={"value": alpha, "min": 0.5})
    at_alpha = kelvra.asymmetry(RUN, "1-16", "17-32", alpha=alpha, pack=4, dead_time="none")
    from_arrays = kelvra.fit_arrays(MODEL, at_alpha, parameters=start, range=(0.1, 10.0), alpha="alpha")
    assert from_file.converged and from_arrays.converged
    assert_same_fit(from_arrays, from_file, 1e-6)


def test_warnings_are_fit_jsons(scratch):
    # A fit warning (asym on its bound) and a set-up warning (the range
    # trimmed by the data) both reach FitResult.warnings, as fit.json lists them.
    with open(MUSR_FIT) as f:
        text = f.read().replace("value = 0.2, min = 0.0, max = 0.4", "value = 0.1, min = 0.0, max = 0.15")
        text = text.replace("range = [0.1, 10.0]", "range = [0.1, 40.0]")
    r = kelvra.fit(text, base=os.path.dirname(MUSR_FIT), out="warned")
    with open(os.path.join("warned", "fit.json")) as f:
        written = json.load(f)["warnings"]
    assert r.warnings == written == r.json["warnings"]
    assert any("asym is on its bound" in w for w in r.warnings)
    assert any("trimmed" in w for w in r.warnings)


def test_toys_seed_from_python(nothing_left):
    with open(MUSR_FIT) as f:
        text = f.read().replace("[model]", '[fit]\np_value = "simulated"\ntoys = 4\n\n[model]')
    base = os.path.dirname(MUSR_FIT)
    given = kelvra.fit(text, base=base, seed=42)
    assert given.json["toys"]["seed"] == 42 and given.json["toys"]["seed_from"] == "given"
    assert given.json["toys"] == kelvra.fit(text.replace("toys = 4", "toys = 4\nseed = 42"), base=base).json["toys"]
    assert kelvra.fit(text, base=base).json["toys"]["seed_from"] == "data"
    a = reduced()
    arrays = kelvra.fit_arrays(MODEL, a, parameters=PARAMETERS, range=(0.1, 10.0), seed=np.int64(7),
                               fit_options={"p_value": "simulated", "toys": 3})
    assert arrays.json["toys"]["seed"] == 7
    for bad, error in ((-1, kelvra.InputError), (1.5, kelvra.InputTypeError), (True, kelvra.InputTypeError)):
        with pytest.raises(error):
            kelvra.fit(text, base=base, seed=bad)


def test_fit_counts_is_the_likelihood_fit_of_a_histogram_block(nothing_left):
    model = "cos_expdamp(asym, gamma_mu*field, phase, rate, 0)"
    start = {"N0": 2e5, "asym": 0.2, "field": {"value": 25.0, "step": 0.5}, "phase": 0.0,
             "rate": {"value": 0.1, "min": 0.0}}
    text = f"""
[[data]]
file = "{os.path.relpath(RUN, os.path.join(SOURCE, 'data'))}"
type = "histogram"
nbkg = ""
group = {{ histograms = "1-16" }}
pack = 4
dead_time = "none"
range = [0.1, 10.0]
[parameters]
N0 = {{ value = 2e5 }}
asym = {{ value = 0.2 }}
field = {{ value = 25.0, step = 0.5 }}
phase = {{ value = 0.0 }}
rate = {{ value = 0.1, min = 0.0 }}
[model]
asymmetry = "{model}"
"""
    from_text = kelvra.fit(text, base=os.path.join(SOURCE, "data"))
    g = kelvra.group(RUN, "1-16", pack=4, dead_time="none")
    counts = kelvra.fit_counts(model, g["time_us"], g["counts"], start, range=(0.1, 10.0))
    assert counts.statistic == "likelihood" and from_text.statistic == "likelihood"
    assert_same_fit(counts, from_text, 1e-9)
    # The statistic is the Poisson likelihood-ratio χ², 2 Σ (m − n + n ln(n/m)),
    # recomputed here from the counts and the model handed back.
    b = counts.blocks[0]
    n, m = b["data"], b["model"]
    deviance = 2 * np.sum(m - n + np.where(n > 0, n * np.log(np.where(n > 0, n, 1) / m), 0))
    assert deviance == pytest.approx(counts.chi2, rel=1e-6)


def test_a_description_as_text_or_dict_reads_paths_from_base(scratch, nothing_left):
    with open(MUSR_FIT) as f:
        text = f.read()
    # The example's data path is relative to its own folder.
    here = kelvra.fit(text, base=os.path.dirname(MUSR_FIT))
    assert here.converged and here.blocks[0]["time_us"].size == here.points
    with pytest.raises(kelvra.FitFileError, match="<fit description>:3: data\\[1\\].file") as info:
        kelvra.fit(text)  # from the current folder, where the run is not
    assert "/proc" not in str(info.value)
    # A sequence as text: every run, and a warning named by the text's line
    # (the example's range reaches beyond the GPS runs' end).
    with open(os.path.join(os.path.dirname(MUSR_FIT), "gps_sequence.toml")) as f:
        seq = kelvra.fit(f.read(), base=os.path.dirname(MUSR_FIT))
    assert [r.run for r in seq.runs] == [3110, 3111, 3112]
    assert seq.runs[0].warnings[0].startswith("<fit description>:")
    assert "/proc" not in seq.console
    with pytest.raises(kelvra.FitFileError, match="<fit description>: syntax"):
        kelvra.fit(text.replace("[model]", "[model"))


@pytest.mark.parametrize("call, error, match", [
    (lambda: kelvra.fit_arrays(MODEL, [0, 1, 2], [0, 1], [1, 1, 1], PARAMETERS), kelvra.DataError, "length"),
    (lambda: kelvra.fit_arrays("no_such_plugin(asym)", [0, 1, 2], [0, 1, 2], [1, 1, 1], {"asym": 1.0}),
     kelvra.FitFileError, "no_such_plugin"),
    (lambda: kelvra.fit_arrays(MODEL, [0.0, 1.0], [0.1, 0.2], [0.01, 0.01], PARAMETERS),
     kelvra.FitFileError, "points"),
    (lambda: kelvra.fit_arrays(MODEL, reduced(), parameters=PARAMETERS, range=(50.0, 60.0)),
     kelvra.FitFileError, "empty fit range"),
    (lambda: kelvra.fit_arrays(MODEL, [0, 1, 2], [0, 1, 2], None, PARAMETERS), kelvra.FitFileError, "err"),
])
def test_bad_arrays_fits_raise_one_message(nothing_left, call, error, match):
    with pytest.raises(error, match=match) as info:
        call()
    assert isinstance(info.value, kelvra.KelvraError)
    assert "/proc" not in str(info.value)


def test_out_writes_the_ordinary_set(scratch):
    r = kelvra.fit_arrays(MODEL, reduced(), parameters=PARAMETERS, range=(0.1, 10.0), out="arrays")
    assert sorted(os.listdir("arrays")) == [".kelvra-set", "fit.html", "fit.json", "fit.png", "fit.txt"]
    with open("arrays/fit.json") as f:
        written = json.load(f)
    assert written["parameters"] == r.json["parameters"] and written["blocks"][0]["file"] == ""
    curve = kelvra.read_columns("arrays/fit.txt")
    np.testing.assert_allclose(curve["model"], r.blocks[0]["model"], rtol=1e-8)


@pytest.mark.parametrize("kwargs, match", [
    ({"t0": "peak"}, "t0"),
    ({"period": "1-x"}, "period"),
    ({"period": 0}, "periods count from 1"),
])
def test_asymmetry_options_refused(kwargs, match):
    with pytest.raises(kelvra.DataError, match=match):
        kelvra.asymmetry(RUN, "1-16", "17-32", dead_time="none", **kwargs)
    with pytest.raises(kelvra.DataError, match="group:N"):
        kelvra.asymmetry(RUN, "group:x", "17-32", dead_time="none")


def test_asymmetry_takes_the_files_groups_and_period_text():
    plain = reduced()
    # kelvra.load shows 32482's own grouping: histograms 1-16 in group 1, 17-32 in group 2.
    assert kelvra.load(RUN)["metadata"]["grouping"] == [1] * 16 + [2] * 16
    groups = kelvra.asymmetry(RUN, "group:1", "group:2", pack=4, dead_time="none", period="1")
    np.testing.assert_array_equal(groups.asymmetry, plain.asymmetry)
    assert groups.description["forward"] == {"group": 1} and groups.description["period"] == "1"
    assert_same_fit(kelvra.fit({"data": [{"data": groups, "range": [0.1, 10.0]}], "parameters": PARAMETERS,
                                "model": {"asymmetry": MODEL}}),
                    kelvra.fit(MUSR_FIT), 1e-9)


def test_plot_and_table(nothing_left):
    import matplotlib

    matplotlib.use("Agg")
    r = kelvra.fit(os.path.join(SOURCE, "analysis", "fit", "examples", "musr_32482_global.toml"))
    fig = r.plot()
    assert len(fig.axes) == 2 * len(r.blocks) == 4
    top = fig.axes[0]
    np.testing.assert_array_equal(top.lines[-1].get_xdata(), r.blocks[0]["fine_time_us"])
    table = r._repr_html_()
    for n in r.names:
        assert f"<td>{n}</td><td>{r.values[n]:.6g}</td>" in table
    assert "χ²/ndf" in table


def test_other_threads_run_during_a_fit(nothing_left, tmp_path_factory):
    # With a long switch interval a thread that keeps the GIL would keep it for
    # the whole fit; the main thread's loop advances only if the fit lets it go.
    # The fit searches 5000 starts (about 5000 single fits), so that a loaded
    # machine that is slow to wake the main thread still wakes it well inside.
    import sys
    import threading

    with open(MUSR_FIT) as f:
        text = f.read().replace("../../../data", os.path.join(SOURCE, "data"))
    long_fit = tmp_path_factory.mktemp("long") / "long.toml"
    long_fit.write_text(text + "\n[fit]\nstarts = 5000\n")
    state = {"inside": False, "done": False}

    def work():
        state["inside"] = True
        kelvra.fit(str(long_fit))
        state["done"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.2)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        steps = 0
        while not state["done"]:
            if state["inside"]:
                steps += 1
            if not worker.is_alive():
                break
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert state["done"] and steps > 0


# Keywords are spelled as the fit file's keys (dead_time, errors); the older
# Python spellings still work, with a DeprecationWarning, and give the same
# result; giving both spellings is a TypeError. Each new spelling is checked
# against the default too, so an alias that dropped its value would show.
# HIFI 180594 has a dead-time table (kelvra.load: 64 entries, 1.0e-3 to 8.2e-3 µs)
# whose correction changes the asymmetry (by up to 2.3e-4 against none).
HIFI = os.path.join(SOURCE, "data", "runs", "HIFI00180594.nxs")


def _reduce(**kw):
    return kelvra.asymmetry(HIFI, "1-16", "17-32", pack=4, **kw).asymmetry


def _group(**kw):
    return kelvra.group(HIFI, "1-16", pack=4, **kw)["counts"]


def _profile_fit(**kw):
    r = kelvra.fit_arrays(MODEL, reduced(), parameters=PARAMETERS, range=(0.1, 10.0), **kw)
    return r.profile_errors and r.profile_errors["field"]


@pytest.mark.parametrize("call, new, old", [
    (_reduce, {"dead_time": "none"}, {"deadtime": "none"}),
    (_reduce, {"dead_time": [0.01] * 64}, {"deadtime": [0.01] * 64}),
    (_group, {"dead_time": "none"}, {"deadtime": "none"}),
    (_profile_fit, {"errors": "profile"}, {"profile_errors": True}),
], ids=["asymmetry", "asymmetry-list", "group", "fit_arrays"])
def test_older_spellings_give_the_same_result(call, new, old):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the fit file's spelling warns of nothing
        by_new = call(**new)
    with pytest.warns(DeprecationWarning, match=f"{next(iter(old))}= is spelled {next(iter(new))}="):
        by_old = call(**old)
    np.testing.assert_array_equal(by_new, by_old)
    default = call()
    if default is None:  # no profile errors unless asked for
        assert by_new
    else:
        assert not np.array_equal(by_new, default)


@pytest.mark.parametrize("call, both", [
    (kelvra.asymmetry, {"dead_time": "none", "deadtime": "none"}),
    (kelvra.group, {"dead_time": "file", "deadtime": "file"}),
    (kelvra.fit, {"errors": "profile", "profile_errors": True}),
    (kelvra.fit_arrays, {"errors": None, "profile_errors": False}),
    (kelvra.fit_counts, {"errors": "profile", "profile_errors": True}),
])
def test_both_spellings_are_a_type_error(call, both):
    with pytest.raises(TypeError, match="not both"):
        call(RUN, "1-16", **both)


def test_fit_takes_errors_as_the_fit_file_does(nothing_left):
    # errors="profile" is the fit file's [fit] errors = "profile": the same fit.
    with open(MUSR_FIT) as f:
        text = f.read().replace("[model]", '[fit]\nerrors = "profile"\n\n[model]')
    by_file = kelvra.fit(text, base=os.path.dirname(MUSR_FIT))
    by_keyword = kelvra.fit(MUSR_FIT, errors="profile")
    assert by_keyword.profile_errors == by_file.profile_errors and by_file.profile_errors is not None
    with pytest.warns(DeprecationWarning, match='errors="profile"'):
        by_position = kelvra.fit(MUSR_FIT, None, True)  # the older third argument, profile_errors
    assert by_position.profile_errors == by_file.profile_errors
    assert kelvra.fit(MUSR_FIT, errors="covariance").profile_errors is None
    with pytest.raises(ValueError, match='expected "profile" or "covariance"'):
        kelvra.fit(MUSR_FIT, errors="minos")


# A keyword is the command line's option with underscores for dashes (which is
# the fit file's key): read from each command's own usage lines, every option
# the Python call offers is spelled so; the rest are named here as not offered.
@pytest.mark.parametrize("command, function, not_offered", [
    ("asymmetry", kelvra.asymmetry, {"out", "plot", "view_pack", "x_range", "y_range", "html"}),
    ("fit", kelvra.fit, {"figures", "pages", "starts", "evaluate", "correlation"}),
    ("run", kelvra.run, {"out", "modules"}),
])
def test_keywords_are_the_options_words(command, function, not_offered):
    _, text, _ = kelvra_cli(command, "--help")
    usage = text.split("\n\n")[0]
    options = {o.replace("-", "_") for o in re.findall(r"--([a-z][a-z0-9-]*)", usage)}
    keywords = set(inspect.signature(function).parameters)
    assert not_offered <= options  # each exclusion is an option of the command
    assert options - not_offered <= keywords
    assert not (not_offered & keywords)
