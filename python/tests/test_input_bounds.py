"""What Python hands the toolkit is checked before a fit: a likelihood fit
takes counts of events only, and showing any FitResult never raises."""
import numpy as np
import pytest

import kelvra

T = [0.5, 1.0, 1.5]


@pytest.mark.parametrize("counts, why", [
    ([-100, 5, 5], "counts[0] = -100 is negative"),
    ([5, 5, -0.5], "counts[2] = -0.5 is negative"),
    ([5, 1e300, 5], "counts[1] = 1e+300 is beyond 2^53"),
    ([5, 2.0**53 + 2, 5], "counts[1] = 9.0071993e+15 is beyond 2^53"),
    ([1.5, 5, 5], "counts[0] = 1.5 is not a whole number"),
    ([5, np.nan, 5], "counts[1] = nan is not finite"),
    ([5, 5, np.inf], "counts[2] = inf is not finite"),
    ([5, -np.inf, 5], "counts[1] = -inf is not finite"),
    (["a", "b", "c"], "counts must be numbers"),
])
def test_fit_counts_refuses_what_is_no_count_of_events(counts, why):
    with pytest.raises(kelvra.InputError) as e:
        kelvra.fit_counts("a", T, counts, {"N0": 10.0, "a": 0.1})
    assert str(e.value).startswith("kelvra.fit_counts: " + why), str(e.value)


def test_fit_counts_takes_whole_counts_of_any_number_type():
    # Zeros, a large exact count and integer arrays are counts: the fit runs.
    for counts in ([0, 3, 7], np.array([4, 9, 2**40], dtype=np.int64), [4.0, 9.0, 2.0**53]):
        r = kelvra.fit_counts("a", T, counts, {"N0": 10.0, "a": 0.1})
        assert r.statistic == "likelihood"


def test_repr_of_a_fit_whose_errors_are_undefined_does_not_raise():
    # b and a enter only as a product: the curvature is singular and fit.json
    # writes both errors as null.
    t = np.linspace(0.1, 5, 50)
    r = kelvra.fit_arrays("a*b", t, np.full(50, 0.2), np.full(50, 0.01), {"a": 0.2, "b": 1.0}, range=(0.1, 5))
    assert r.json["parameters"]["a"]["error"] is None
    assert "a=0.2±undefined" in repr(r)
    assert "<td>undefined</td>" in r._repr_html_()
