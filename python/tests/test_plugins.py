"""kelvra.plugins, describe and eval against the catalogue and `kelvra eval`."""
import numpy as np
import pytest

import kelvra
from conftest import kelvra_cli

# A table of plug-ins with parameters that exercise them (closed forms, the LF
# running integral, the dynamic table, the quadratic example's generic entry).
CASES = [
    ("kubo_gauss", [1, 0.5, 0]),
    ("kubo_lorentz", [0.8, 1.2, 0.05]),
    ("kubo_gauss_field", [1, 0.4, 20, 0]),
    ("kubo_dynamic", [1, 0.5, 1.0, 0]),
    ("gauss_dynamic", [1, 0.3, 2.0, 0.01]),
    ("cos_expdamp", [0.2, 1.7, 0.1, 0.3, 0]),
    ("stretched_decay", [1, 0.7, 0.6, 0]),
    ("quadratic", [1, 2, 3]),
]


def test_catalogue_lists_every_plugin_with_units():
    names = [p["name"] for p in kelvra.plugins()]
    assert "kubo_dynamic" in names and "quadratic" in names
    d = kelvra.describe("kubo_dynamic")
    assert d["entry"] == "_KUBO_DYNAMIC@8"
    assert [p["name"] for p in d["parameters"]] == ["amplitude", "delta", "nu", "baseline"]
    assert [p["unit"] for p in d["parameters"]] == ["data", "µs⁻¹", "µs⁻¹", "data"]
    assert kelvra.describe("quadratic")["entry"] == "_MYFUNC@8"
    with pytest.raises(KeyError, match="no plug-in"):
        kelvra.describe("no_such_plugin")


@pytest.mark.parametrize("name,params", CASES)
def test_eval_is_bit_for_bit_kelvra_eval(name, params):
    _, out, _ = kelvra_cli("eval", name, ",".join(map(str, params)), "--from", 0, "--to", 12, "--points", 241)
    rows = np.array([line.split() for line in out.splitlines() if not line.startswith("#")], dtype=np.float64)
    t = rows[:, 0].astype(np.float32)
    want = rows[:, 1].astype(np.float32)  # printed with 9 digits: a float32 round trip is exact
    got = kelvra.eval(name, params, t, entry=True)
    assert got.dtype == np.float32
    np.testing.assert_array_equal(got.view(np.uint32), want.view(np.uint32))


@pytest.mark.parametrize("name,params", [("gauss_decay", [1, 0.4, 0.02]), ("cos_stretched", [0.2, 8.5, 0.1, 0.3, 1.4, 0]),
                                         ("kubo_gauss_field", [1, 0.4, 20, 0]), ("kubo_dynamic", [1, 0.5, 1.0, 0])])
def test_eval_through_a_curve_or_point_by_point_is_kelvra_eval(name, params):
    # The toolkit's closed forms through their curve entries, and the plug-ins
    # without a model curve, give the exported entries' bits by default too.
    t = np.linspace(-1, 12, 2001, dtype=np.float32)
    np.testing.assert_array_equal(kelvra.eval(name, params, t).view(np.uint32),
                                  kelvra.eval(name, params, t, entry=True).view(np.uint32))


def _float_ulp(x):
    x = np.abs(x.astype(np.float32))
    return np.nextafter(x, np.float32(np.inf)).astype(np.float64) - x


# The closed forms of the original nineteen in numpy float64 (the formulas of
# their headers, with the exact thirds), P1 = p[0].
def _gauss_bracket(d, t):
    x2 = (d * t) ** 2
    return (1 + 2 * (1 - x2) * np.exp(-x2 / 2)) / 3


NINETEEN = [
    ("cos_expdamp", [0.2, 85.1, 0.3, 0.8, 0.01], lambda p, t: np.cos(p[1] * t + p[2]) * p[0] * np.exp(-p[3] * t) + p[4]),
    ("cos_quaddamp", [0.2, 13.6, 0.3, 0.4, 0], lambda p, t: np.cos(p[1] * t + p[2]) * p[0] * np.exp(-(p[3] * t) ** 2) + p[4]),
    ("kubo_gauss", [1, 0.5, 0.02], lambda p, t: p[0] * _gauss_bracket(p[1], t) + p[2]),
    ("stretched_decay", [1, 0.7, 0.6, 0], lambda p, t: np.exp(-(p[1] * t) ** p[2]) * p[0] + p[3]),
    ("stretched_plus_decay", [0.2, 0.8, 0.5, 0.1, 3.0, 0.01],
     lambda p, t: np.exp(-(p[1] * t) ** p[2]) * p[0] + p[3] * np.exp(-p[4] * t) + p[5]),
]


@pytest.mark.parametrize("name,params,formula", NINETEEN)
def test_eval_of_the_nineteen_closed_forms_is_their_formula_in_double(name, params, formula):
    # Within one float ulp of numpy's float64 value of the formula at the same
    # single-precision parameters and times (numpy's own error, some 10⁻¹⁶,
    # is far below a float ulp); the exported entry, which rounds
    # intermediates to single precision, need not be.
    t = np.linspace(0, 12, 2001, dtype=np.float32)
    p = [float(np.float32(v)) for v in params]
    want = formula(p, t.astype(np.float64))
    got = kelvra.eval(name, params, t).astype(np.float64)
    assert np.all(np.abs(got - want) <= _float_ulp(want))


def test_eval_keeps_the_shape_of_t():
    t = np.linspace(0, 5, 12, dtype=np.float32).reshape(3, 4)
    g = kelvra.eval("kubo_gauss", [1, 0.5, 0], t)
    assert g.shape == (3, 4)
    flat = kelvra.eval("kubo_gauss", [1, 0.5, 0], t.ravel())
    np.testing.assert_array_equal(g.ravel(), flat)
    assert kelvra.eval("kubo_gauss", [1, 0.5, 0], 0.0).shape == ()


def test_eval_refuses_too_few_parameters_like_the_command_line():
    code, _, err = kelvra_cli("eval", "kubo_dynamic", "1,0.5", "--times", 1, check=False)
    assert code == 2
    with pytest.raises(ValueError, match="kubo_dynamic reads 4 parameters and 2 are given"):
        kelvra.eval("kubo_dynamic", [1, 0.5], [1.0])
    assert "kubo_dynamic reads 4 parameters and 2 are given" in err


@pytest.mark.parametrize("params", [[1000, 1000, 1000], [1000, 2, 1000], [2, 4, 1]])
def test_a_layout_longer_than_the_parameters_is_refused_like_the_command_line(params):
    # The multi-dataset function reads as many parameters as its layout (P1
    # datasets, P2 kernel parameters, P3 list entries) implies.
    code, _, err = kelvra_cli("eval", "multi_kubo_gauss_damped", ",".join(map(str, params)), "--times", 1,
                              check=False)
    assert code == 2 and "layout implies" in err
    with pytest.raises(ValueError, match="layout implies") as info:
        kelvra.eval("multi_kubo_gauss_damped", params, [1.0])
    assert str(info.value).split(": ", 1)[1] in err


def test_the_multi_dataset_function_with_its_whole_layout():
    # Two datasets (offset 0, boundary 5 µs; offset 5, boundary 10 µs), four kernel
    # parameters, one list entry (parameter 3, λ, one value per dataset):
    # 3 + 2·2 + 1 + (1 + 1 + 2 + 1) = 13 positions; the kernel is kubo_gauss_damped at t − offset.
    params = [2, 4, 1, 0, 5, 5, 10, 3, 1, 0.5, 0.1, 0.2, 0]
    t = np.array([1.0, 7.0], dtype=np.float32)
    got = kelvra.eval("multi_kubo_gauss_damped", params, t)
    want = np.array([kelvra.eval("kubo_gauss_damped", [1, 0.5, 0.1, 0], [1.0])[0],
                     kelvra.eval("kubo_gauss_damped", [1, 0.5, 0.2, 0], [2.0])[0]], dtype=np.float32)
    with pytest.raises(ValueError, match="layout implies 13 parameters, 12 given"):
        kelvra.eval("multi_kubo_gauss_damped", params[:-1], t)
    np.testing.assert_array_equal(got, want)


def test_a_fits_stateless_plugins_stay_loaded_and_the_others_do_not():
    # In a fresh interpreter: after a fit, the library of a closed form with a
    # model curve (no state between calls) is still mapped, so the next fit
    # does not load it again; one that keeps tables (kubo_dynamic) is
    # unloaded with the fit's model, its state fresh for the next fit.
    import subprocess
    import sys

    code = (
        "import numpy as np, kelvra\n"
        "t = np.linspace(0.1, 8, 400)\n"
        "y = 0.2 * np.cos(1.7 * t) * np.exp(-0.3 * t)\n"
        "e = np.full_like(t, 0.01)\n"
        "kelvra.fit_arrays('cos_expdamp(a, 1.7, 0, r, 0) * kubo_dynamic(1, d, 1.0, 0)', t, y, e,\n"
        "                  {'a': 0.2, 'r': 0.3, 'd': 0.1})\n"
        "maps = open('/proc/self/maps').read()\n"
        "print('/cos_expdamp.so' in maps, '/kubo_dynamic.so' in maps)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out == ["True", "False"]
