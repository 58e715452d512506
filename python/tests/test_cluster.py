"""kelvra.fit(client=) through a dask.distributed LocalCluster of several
worker processes against the same fit on this machine: the same runs, bit
for bit, including a simulated p-value whose toys depend on each run's
place in the sequence."""
import os

import numpy as np
import pytest

import kelvra
from conftest import SOURCE

distributed = pytest.importorskip("distributed")

GPS = os.path.join(SOURCE, "analysis", "fit", "examples", "gps_sequence.toml")


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dask")
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                       local_directory=str(folder))
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def gps(files, **fit):
    """The GPS example as a dict, over `files` (its three runs repeated), with
    [fit] keys added."""
    import tomllib

    with open(GPS, "rb") as f:
        d = tomllib.load(f)
    runs = [os.path.join(SOURCE, "data", "runs", f"deltat_pta_gps_{3110 + k % 3}.bin") for k in range(files)]
    d["sequence"] = dict(d["sequence"], files=runs)
    d["fit"] = dict(d.get("fit", {}), figures="none", **fit)
    return d


def assert_same_runs(a, b):
    assert len(a.runs) == len(b.runs)
    for x, y in zip(a.runs, b.runs):
        assert (x.file, x.run, x.folder) == (y.file, y.run, y.folder)
        assert x.json["parameters"] == y.json["parameters"]  # values, errors, units: every digit written
        assert x.chi2 == y.chi2 and x.ndf == y.ndf and x.converged == y.converged
        np.testing.assert_array_equal(x.covariance, y.covariance)
        assert x.json.get("p_value") == y.json.get("p_value")
        assert x.json.get("simulated_p_value") == y.json.get("simulated_p_value")
        assert x.json.get("toys") == y.json.get("toys")
        for cx, cy in zip(x.blocks, y.blocks):
            for key in cx:
                if isinstance(cx[key], np.ndarray):
                    np.testing.assert_array_equal(cx[key], cy[key])
    assert a.exit_code == b.exit_code


def test_a_sequence_through_the_cluster_is_the_one_machine_fit(client):
    d = gps(12)
    assert_same_runs(kelvra.fit(d, client=client), kelvra.fit(d))


def test_simulated_p_values_keep_each_runs_own_toys(client):
    # Each run's toys come from streams of its place in the sequence: the
    # same run at places 0 and 3 gets other toys, on the cluster as here.
    d = gps(6, p_value="simulated", toys=40)
    here = kelvra.fit(d)
    assert here.runs[0].json["toys"] != here.runs[3].json["toys"]
    assert_same_runs(kelvra.fit(d, client=client), here)


def test_a_file_path_and_its_relative_runs(client):
    assert_same_runs(kelvra.fit(GPS, client=client), kelvra.fit(GPS))


@pytest.mark.parametrize("change,match", [
    (lambda d: d["sequence"].update(start="previous"), "independent runs"),
    (lambda d: d.pop("sequence"), "has none"),
])
def test_what_cannot_be_spread_is_refused(client, change, match):
    d = gps(3)
    change(d)
    with pytest.raises(kelvra.InputError, match=match):
        kelvra.fit(d, client=client)


def test_out_is_refused_with_a_client(client, tmp_path):
    with pytest.raises(kelvra.InputError, match="out="):
        kelvra.fit(gps(3), client=client, out=str(tmp_path / "o"))
