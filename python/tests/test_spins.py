"""kelvra.spins against closed forms: muonium in zero field and the
longitudinal decoupling curve (A = 4463.302 MHz)."""
import math
import os

import numpy as np
import pytest

import kelvra

SRC = os.environ.get("TOOLKIT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MUONIUM = os.path.join(SRC, "spins", "examples", "muonium.toml")
BENT = os.path.join(SRC, "spins", "examples", "fmuf_bent.toml")


def test_muonium_in_zero_field_is_half_plus_half_cosine():
    t = np.linspace(0, 0.002, 201).reshape(3, 67)
    p = kelvra.spins(MUONIUM, t)
    assert p.shape == t.shape and p.dtype == np.float64
    np.testing.assert_allclose(p, 0.5 + 0.5 * np.cos(2 * math.pi * 4463.302 * t), atol=1e-11)


def test_field_scan_follows_the_decoupling_curve():
    b = np.array([1585.0, 5000.0])
    p = kelvra.spins(MUONIUM, fields=b)
    x = b * (2.80249514242 + 0.0851615503 / (2 * math.pi)) / 4463.302
    np.testing.assert_allclose(p, (1 + 2 * x**2) / (2 * (1 + x**2)), atol=1e-8)


def test_values_replace_the_files_and_mistakes_are_input_errors():
    t = [0.0, 1.0, 5.0]
    a = kelvra.spins(BENT, t)
    b = kelvra.spins(BENT, t, values={"theta": 150.0})
    assert abs(a[0] - 1) < 1e-12 and abs(b[0] - 1) < 1e-12 and abs(a[2] - b[2]) > 1e-3
    with pytest.raises(kelvra.InputError, match='no parameter "q"'):
        kelvra.spins(BENT, t, values={"q": 1.0})
    with pytest.raises(kelvra.InputError, match="zero-field"):
        kelvra.spins(BENT, t, field=10.0)
    with pytest.raises(ValueError, match="either t"):
        kelvra.spins(BENT)
