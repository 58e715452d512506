"""kelvra.run against what `kelvra run` saves, and refusals as exceptions."""
import os
import threading
import time

import numpy as np
import pytest

import kelvra
from conftest import kelvra_cli, read_saved

SIM = dict(N=400000, PW=0.01, HW=5.0, HL=0.0, D=1.5707964, RUNNO=3, TH=1.0)


def test_run_returns_the_arrays_the_host_saves(scratch, monkeypatch):
    monkeypatch.setenv("MC_SEED", "12345")
    env = dict(os.environ, MC_SEED="12345")
    args = [f"{k}={v}" for k, v in SIM.items()]
    kelvra_cli("run", "mc_dynamic_gauss", *args, "--out", "cli", env=env)
    r = kelvra.run("mc_dynamic_gauss", **SIM)
    assert set(r.arrays) == {"XFLD", "YFLD", "YERRFLD", "XPT", "YPT", "YERR"}
    for name, values in r.arrays.items():
        saved = read_saved(scratch / "cli" / f"{name}.txt")
        np.testing.assert_array_equal(values, saved, err_msg=name)
    assert "R    3.DAT" in r.files and "R    3.LOG" in r.files
    assert any(line.startswith("Muons Simulated") for line in r.console)


def test_typed_inputs_reach_the_module(scratch):
    # group_reduce reads integers, reals and integer arrays: a numpy int array
    # and a Python list both arrive as integer arrays.
    # (the README's example: histograms 1 + 2 form group 1, 3 + 4 group 2).
    counts = np.arange(1, 13, dtype=np.int32)
    r = kelvra.run("group_reduce", dt=0, histolen=3, nhisto=4, t0=0.1, frames=1, tres=16000,
                   deadt=[0.0, 0.0, 0.0, 0.0], counts=counts, ndt=4, nfgroups=1, grouping=[1, 1, 2, 2])
    data = r.arrays["data"]
    assert data.shape[1] == 3
    # Column-major (groups, bins): group 1 in bin 0 is histograms 1 and 2 at bin 0 (1 + 4).
    np.testing.assert_array_equal(data[:2, :], np.array([[1 + 4, 2 + 5, 3 + 6], [7 + 10, 8 + 11, 9 + 12]],
                                                        dtype=np.float32))
    np.testing.assert_array_equal(r.arrays["error"][:2, :], np.sqrt(data[:2, :]))


@pytest.mark.parametrize("inputs,fragment", [
    (dict(SIM, N=2147483647), '"N" = 2147483647'),
    (dict(SIM, D=float("nan")), '"D" = nan'),
])
def test_a_refusal_raises_with_the_console_line(scratch, inputs, fragment):
    with pytest.raises(kelvra.ModuleRefused) as info:
        kelvra.run("mc_dynamic_gauss", **inputs)
    assert fragment in info.value.line
    assert info.value.line.endswith("; nothing handed back")
    assert info.value.result.arrays == {}
    assert not os.path.exists("R    3.DAT")


def test_unsupported_input_types_are_refused_before_the_call():
    with pytest.raises(TypeError, match='"N" must be'):
        kelvra.run("mc_dynamic_gauss", N={"a": 1})
    with pytest.raises(ValueError, match="outside the 32-bit integers"):
        kelvra.run("mc_dynamic_gauss", N=2**40)


def test_a_plugin_given_to_run_is_refused_before_any_call():
    # A relaxation plug-in's entry has another shape: called as a command
    # module it would read its parameters from the host's handles.
    with pytest.raises(ValueError, match="is a relaxation plug-in, not a command module"):
        kelvra.run("multi_kubo_gauss_damped", N=1)


def test_a_mistyped_input_refuses_the_run_unless_lenient(scratch):
    # "runno" for "RUNNO": the simulator reads no run number, as `kelvra run` refuses it.
    inputs = {k: v for k, v in SIM.items() if k != "RUNNO"}
    inputs["N"] = 20000
    with pytest.raises(kelvra.ModuleRefused, match='reads "RUNNO" as an integer, not given') as info:
        kelvra.run("mc_dynamic_gauss", runno=5, **inputs)
    assert info.value.result.arrays == {}
    with pytest.warns(UserWarning, match='"runno" was given but mc_dynamic_gauss never read it'):
        r = kelvra.run("mc_dynamic_gauss", lenient=True, runno=5, **inputs)
    assert "YPT" in r.arrays


def listing(folder="."):
    """Every file and folder under `folder`, with the contents of the files."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), folder) + "/"] = None
        for f in files:
            with open(os.path.join(root, f), "rb") as g:
                out[os.path.relpath(os.path.join(root, f), folder)] = g.read()
    return out


# The simulator writes "R    N.DAT", "F    N.DAT" and "R    N.LOG" itself. Its
# run refused over a mistyped input ("runno" for "RUNNO": it then simulates run
# 0) must leave nothing behind, not even over the user's own run 0, as `kelvra
# run` leaves nothing; the accepted run's files arrive, and r.files names them.
def test_module_files_land_only_when_the_run_is_accepted(scratch):
    with open("R    0.DAT", "w") as f:
        f.write("the user's run 0\n")
    inputs = {k: v for k, v in SIM.items() if k != "RUNNO"}
    inputs["N"] = 20000
    before = listing()
    with pytest.raises(kelvra.ModuleRefused, match='reads "RUNNO"') as info, pytest.warns(UserWarning, match="runno"):
        kelvra.run("mc_dynamic_gauss", runno=0, **inputs)
    assert listing() == before, "a refused run left files behind"
    assert info.value.result.files == []

    r = kelvra.run("mc_dynamic_gauss", RUNNO=5, **inputs)
    after = listing()
    new = set(after) - set(before)
    assert {"R    5.DAT", "F    5.DAT", "R    5.LOG"} <= new
    assert sorted(r.files) == sorted(new)
    assert after["R    0.DAT"] == b"the user's run 0\n"
    assert all(len(after[name]) > 0 for name in new)


# dipole_width writes the file its "fname" names: into an existing subfolder
# it lands there (README: fname=copper_site.txt, a copper octahedral site).
COPPER = dict(A=3.615, B=3.615, C=3.615, alpha=90.0, beta=90.0, gamma=90.0, flag=1, mux=0.5, muy=0.5, muz=0.5,
              IPrRes=0, infname="Cu octahedral site", INDEX=0, numat=4, NI=[1.5] * 4, GAM=[7.1118e7] * 4,
              POSX=[0.0, 0.5, 0.5, 0.0], POSY=[0.0, 0.5, 0.0, 0.5], POSZ=[0.0, 0.0, 0.5, 0.5])


def test_a_file_named_into_a_subfolder_lands_there(scratch):
    os.mkdir("out")
    r = kelvra.run("dipole_width", fname="out/site.txt", **COPPER)
    assert r.files == ["out/site.txt"]
    assert sorted(listing()) == ["out/", "out/site.txt"]
    # The same inputs on the command line write the same file.
    os.mkdir("cli")
    os.mkdir("cli/out")
    kelvra_cli("run", "dipole_width", "fname=out/site.txt",
               *(f"{k}={','.join(map(str, v)) if isinstance(v, list) else v}" for k, v in COPPER.items()),
               "--out", "res", cwd="cli")
    with open("out/site.txt") as a, open("cli/out/site.txt") as b:
        assert a.read() == b.read()


def test_a_name_leading_out_through_the_parent_is_refused_before_the_call(scratch):
    os.mkdir("here")
    os.chdir("here")
    with pytest.raises(ValueError, match='"fname" = "../x/site.txt" leads out through ".."'):
        kelvra.run("dipole_width", fname="../x/site.txt", **COPPER)
    assert listing("..") == {"here/": None}


def test_other_threads_keep_their_working_folder_during_a_run(scratch):
    # The module runs in the staging folder on a thread of its own; the
    # program's other threads (here the main one, polling while the GIL is
    # released for the 0.1 s simulation) keep the working folder they had.
    here = os.getcwd()
    seen = []
    worker = threading.Thread(target=kelvra.run, args=("mc_dynamic_gauss",), kwargs=dict(SIM, N=100_000_000))
    worker.start()
    while worker.is_alive():
        seen.append(os.getcwd())
        time.sleep(0.0005)
    worker.join()
    assert len(seen) > 20 and set(seen) == {here}
    assert os.path.exists("R    3.DAT")
