"""The Python front end against the one settings table (analysis/fit/settings.cpp):
every setting the table gives Python is a keyword of the same spelling, named in
the docstring, its older spelling still accepted; and a grouping file's pair
reduces in Python as on the command line."""
import inspect
import os
import warnings

import numpy as np
import pytest

import kelvra
from conftest import SOURCE, kelvra_cli

RUN = os.path.join(SOURCE, "data", "runs", "32482.NXS")
SETTINGS = kelvra._kelvra.settings()


def _python(where):
    return [s for s in SETTINGS if s["python"] and s[where]]


@pytest.mark.parametrize("where,function", [("data_block", kelvra.asymmetry), ("fit_table", kelvra.fit)])
def test_every_python_setting_is_a_keyword_of_its_function(where, function):
    settings = _python(where)
    assert settings, f"the table gives Python no {where} setting"
    parameters = inspect.signature(function).parameters
    doc = inspect.getdoc(function)
    for s in settings:
        assert s["key"] in parameters, f"kelvra.{function.__name__} lacks {s['key']}= (declared in settings.cpp)"
        if where == "data_block":
            assert s["key"] in doc, f"kelvra.{function.__name__}'s docstring does not name {s['key']}"


def test_a_keyword_the_table_lacks_is_refused():
    # The table's keys are the only reduction keywords: a misspelling is a TypeError.
    with pytest.raises(TypeError):
        kelvra.asymmetry(RUN, "1-16", "17-32", dead_times="none")


@pytest.mark.parametrize("s", [s for s in SETTINGS if s["python"] and s["older"]], ids=lambda s: s["key"])
def test_older_spellings_warn_and_read_as_the_key(s):
    assert s["key"] == "dead_time" and s["older"] == "deadtime"
    new = kelvra.asymmetry(RUN, "1-16", "17-32", pack=8, dead_time="none")
    with pytest.warns(DeprecationWarning):
        old = kelvra.asymmetry(RUN, "1-16", "17-32", pack=8, deadtime="none")
    np.testing.assert_array_equal(old.asymmetry, new.asymmetry)


GROUPING = ('<detector-grouping><group name="fwd"><ids val="1-16"/></group>'
            '<group name="bwd"><ids val="17-32"/></group><pair name="long"><forward-group val="fwd"/>'
            '<backward-group val="bwd"/><alpha val="1.25"/></pair></detector-grouping>')


def test_grouping_pair_reduces_as_the_listed_groups_and_the_command_line(tmp_path):
    xml = tmp_path / "musr.xml"
    xml.write_text(GROUPING)
    # Run 32482's groups 1-16 and 17-32 (kelvra info); α 1.25 is the pair's.
    listed = kelvra.asymmetry(RUN, "1-16", "17-32", 1.25, pack=4, dead_time="none")
    by_pair = kelvra.asymmetry(RUN, grouping=xml, pack=4, dead_time="none")
    np.testing.assert_array_equal(by_pair.asymmetry, listed.asymmetry)
    np.testing.assert_array_equal(by_pair.error, listed.error)
    assert by_pair.description["alpha"] == 1.25
    assert by_pair.description["forward"] == {"group": "fwd"}
    by_name = kelvra.asymmetry(RUN, "group:fwd", "group:bwd", 1.25, grouping=xml, pair="long", pack=4,
                               dead_time="none")
    np.testing.assert_array_equal(by_name.asymmetry, listed.asymmetry)
    # The command line's columns are printed with ten significant digits.
    _, out, _ = kelvra_cli("asymmetry", RUN, "--grouping", xml, "--pack", 4, "--dead-time", "none")
    cli = np.loadtxt(out.splitlines())
    np.testing.assert_allclose(cli[:, 1], by_pair.asymmetry, rtol=1e-9, atol=1e-12)
    # An alpha given beats the pair's.
    own = kelvra.asymmetry(RUN, grouping=xml, alpha=1.0, pack=4, dead_time="none")
    np.testing.assert_array_equal(own.asymmetry, kelvra.asymmetry(RUN, "1-16", "17-32", pack=4,
                                                                  dead_time="none").asymmetry)


def test_grouping_refusals(tmp_path):
    xml = tmp_path / "musr.xml"
    xml.write_text(GROUPING)
    with pytest.raises(kelvra.InputError, match="grouping="):
        kelvra.asymmetry(RUN, pair="long")
    with pytest.raises(kelvra.InputError, match="forward and backward"):
        kelvra.asymmetry(RUN, "1-16")
    with pytest.raises(kelvra.KelvraError, match="wide"):
        kelvra.asymmetry(RUN, grouping=xml, pair="wide")
