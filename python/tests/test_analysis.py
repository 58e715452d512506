"""kelvra.load, asymmetry and fit against the command line on the shared runs."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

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


def test_runs_is_kelvra_runs_json_and_gives_measured_temperatures():
    _, out, _ = kelvra_cli("runs", RUNS, "--json")
    rows = kelvra.runs(RUNS)
    assert rows == json.loads(out)
    assert [r["run"] for r in rows] == sorted(r["run"] for r in rows)
    # The GPS headers' first sensor mean, float32 at byte 716, read here.
    for r in rows:
        if os.path.basename(r["file"]).startswith("deltat_pta_gps"):
            with open(r["file"], "rb") as f:
                mean = np.frombuffer(f.read(1024)[716:720], "<f4")[0]
            assert np.float32(r["temperature_measured_K"]) == mean
    with pytest.raises(kelvra.DataError):
        kelvra.runs(os.path.join(RUNS, "no_such_folder"))


def test_calibrate_alpha_is_kelvra_calibrate_alpha():
    path = os.path.join(RUNS, "32482.NXS")
    _, out, _ = kelvra_cli("calibrate", "alpha", path, "--forward", "1-16", "--backward", "17-32",
                           "--dead-time", "none", "--json")
    c = kelvra.calibrate_alpha(path, "1-16", "17-32", dead_time="none")
    cli = json.loads(out)
    assert c["alpha"] == cli["alpha"] and c["alpha_error"] == cli["alpha_error"]
    assert c["converged"] and c["file"] == path
    with pytest.raises(kelvra.DataError):
        kelvra.calibrate_alpha(path, "1-16", "17-99", dead_time="none")


def test_calibrate_dead_time_is_kelvra_calibrate_dead_time():
    path = os.path.join(RUNS, "HIFI00180594.nxs")
    code, out, _ = kelvra_cli("calibrate", "dead-time", path, "--json", check=False)
    c = kelvra.calibrate_dead_time(path)
    cli = json.loads(out)
    # The module's build of the fitter may sum in another order, and the
    # likelihood is flat along τ_d on this low-rate run: equal to 1e-3 of an error.
    err = np.array(cli["dead_time_error_us"])
    assert np.all(np.abs(np.array(c["dead_time_us"]) - np.array(cli["dead_time_us"])) < 1e-3 * err)
    assert c["n0"] == pytest.approx(cli["n0"], rel=1e-5)
    assert code == (0 if all(cli["converged"]) else 1)
    assert len(c["dead_time_us"]) == 64 and c["good_frames"] == 10109
    with pytest.raises(kelvra.DataError):
        kelvra.calibrate_dead_time(os.path.join(RUNS, "deltat_pta_gps_3110.bin"))  # no good frames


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
    kelvra_cli("asymmetry", path, "--forward", "1-16", "--backward", "17-32", "--pack", 4, "--dead-time", "none",
               "--out", "cli")
    cli = kelvra.read_columns("cli/asymmetry.txt")
    a = kelvra.asymmetry(path, "1-16", "17-32", pack=4, dead_time="none")
    # The file carries the values with 9 significant digits or more.
    for name in ("time_us", "asymmetry", "error"):
        np.testing.assert_allclose(a[name], cli[name], rtol=1e-8, atol=1e-12, err_msg=name)


def test_co_added_runs_match_kelvra_asymmetry_add(scratch):
    # Run 32482 co-added to itself: every count doubled, so the same asymmetry
    # with errors 1/sqrt(2) of one run's (dead time none); as --add gives it.
    path = os.path.join(RUNS, "32482.NXS")
    kelvra_cli("asymmetry", path, "--add", path, "--forward", "1-16", "--backward", "17-32", "--pack", 4,
               "--dead-time", "none", "--out", "cli")
    cli = kelvra.read_columns("cli/asymmetry.txt")
    one = kelvra.asymmetry(path, "1-16", "17-32", pack=4, dead_time="none")
    two = kelvra.asymmetry(path, "1-16", "17-32", pack=4, dead_time="none", add=[path])
    np.testing.assert_allclose(two["asymmetry"], one["asymmetry"], rtol=0, atol=1e-12)
    np.testing.assert_allclose(two["error"], one["error"] / np.sqrt(2), rtol=1e-12)
    for name in ("time_us", "asymmetry", "error"):
        np.testing.assert_allclose(two[name], cli[name], rtol=1e-8, atol=1e-12, err_msg=name)
    assert two.description["file"] == [os.path.abspath(path)] * 2


def test_bad_input_raises_with_the_command_line_message(scratch):
    with open("junk.bin", "wb") as f:
        f.write(b"not a run file at all")
    code, _, err = kelvra_cli("info", "junk.bin", check=False)
    assert code == 1
    with pytest.raises(kelvra.DataError) as info:
        kelvra.load("junk.bin")
    assert str(info.value) in err
    with pytest.raises(kelvra.DataError, match="histogram"):
        kelvra.asymmetry(os.path.join(RUNS, "32482.NXS"), "1-16", "17-99", dead_time="none")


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
    # A global fit of two blocks gives two curves; a later fit into the same
    # folder replaces that set whole, and a folder holding a user's own files
    # is refused and kept.
    glob = kelvra.fit(os.path.join(SOURCE, "analysis", "fit", "examples", "musr_32482_global.toml"), out="g")
    assert len(glob["blocks"]) == 2 and len(glob["curves"]) == 2
    assert glob["curves"][1]["time_us"].size == glob["blocks"][1]["points"]
    single = kelvra.fit(MUSR_FIT, out="g")
    assert len(single["blocks"]) == 1 and not os.path.exists("g/fit_2.txt")
    os.mkdir("mine")
    with open("mine/fit.json", "w") as f:
        f.write("{}")
    with pytest.raises(kelvra.OutputError, match="which kelvra did not write"):
        kelvra.fit(MUSR_FIT, out="mine")
    assert os.listdir("mine") == ["fit.json"]


def test_errors_share_one_base():
    for error, also in [(kelvra.DataError, ValueError), (kelvra.FitFileError, ValueError),
                        (kelvra.OutputError, OSError), (kelvra.ModuleRefused, Exception)]:
        assert issubclass(error, kelvra.KelvraError) and issubclass(error, also), error
    with pytest.raises(kelvra.KelvraError):
        kelvra.load("no/such/run.nxs")


T = np.linspace(0, 1, 5)
COPPER_SITE = dict(A=3.615, B=3.615, C=3.615, alpha=90.0, beta=90.0, gamma=90.0, flag=1, mux=0.5, muy=0.5, muz=0.5)


# Every refusal of the package is a KelvraError and still the Python error it
# always was, so `except ValueError` and `except kelvra.KelvraError` both catch it.
@pytest.mark.parametrize("call, error, also, match", [
    (lambda: kelvra.eval("kubo_gauss", [], T), kelvra.InputError, ValueError, "no parameters"),
    (lambda: kelvra.eval("kubo_gauss", [1e39, 1, 0], T), kelvra.InputError, ValueError, "beyond single"),
    (lambda: kelvra.eval("no_such_plugin", [1], T), kelvra.UnknownName, KeyError, "no plug-in"),
    (lambda: kelvra.describe("no_such_plugin"), kelvra.UnknownName, KeyError, "no plug-in"),
    (lambda: kelvra.run("multi_kubo_gauss_damped", N=1), kelvra.InputError, ValueError, "relaxation plug-in"),
    (lambda: kelvra.run("no_such_module"), kelvra.InputError, ValueError, "no module"),
    (lambda: kelvra.run("mc_dynamic_gauss", N=2**40), kelvra.InputError, ValueError, "32-bit"),
    (lambda: kelvra.run("mc_dynamic_gauss", N={"a": 1}), kelvra.InputTypeError, TypeError, '"N" must be'),
    (lambda: kelvra.run("dipole_width", fname="../x/s.txt", **COPPER_SITE), kelvra.InputError, ValueError, r"\.\."),
    (lambda: kelvra.fit(MUSR_FIT, errors="minos"), kelvra.InputError, ValueError, "profile"),
    (lambda: kelvra.fit(MUSR_FIT, data=["x"]), kelvra.InputError, ValueError, "set-ups"),
    (lambda: kelvra.fit({"parameters": {"a": object()}}), kelvra.InputTypeError, TypeError, "object values"),
    (lambda: kelvra.group(MUSR_FIT, "1", dead_time="none", deadtime="none"), kelvra.InputTypeError, TypeError,
     "not both"),
    (lambda: kelvra.asymmetry(os.path.join(RUNS, "32482.NXS"), "1-16", "17-32", dead_time="often"),
     kelvra.DataError, ValueError, "dead_time must be"),
], ids=lambda v: "" if callable(v) or isinstance(v, type) else v)
def test_every_refusal_is_a_kelvra_error(scratch, call, error, also, match):
    with pytest.raises(error, match=match) as info:
        call()
    assert isinstance(info.value, kelvra.KelvraError) and isinstance(info.value, also)
    assert "\n" not in str(info.value)  # one line, as the command line's messages


def test_a_file_that_cannot_be_moved_in_is_a_call_error(scratch):
    # The module's file waits in the staging folder; a folder of its name here
    # takes no file: the run cannot be completed (kelvra run exits 1 there).
    with open("broken.so", "wb") as f:
        f.write(b"\x7fELF not really")
    with pytest.raises(kelvra.InputError, match="not an ELF shared library"):
        kelvra.run(os.path.abspath("broken.so"))
    os.mkdir("site.txt")
    with pytest.raises(kelvra.CallError, match='cannot move site.txt') as info:
        kelvra.run("dipole_width", fname="site.txt", IPrRes=0, infname="Cu octahedral site", INDEX=0, numat=4,
                   NI=[1.5] * 4, GAM=[7.1118e7] * 4, POSX=[0.0, 0.5, 0.5, 0.0], POSY=[0.0, 0.5, 0.0, 0.5],
                   POSZ=[0.0, 0.0, 0.5, 0.5], **COPPER_SITE)
    assert isinstance(info.value, RuntimeError)
    assert sorted(os.listdir(".")) == ["broken.so", "site.txt"] and os.listdir("site.txt") == []


def test_a_failed_fit_leaves_no_temporary_folder(scratch, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    bad = os.path.join(scratch, "bad.toml")
    with open(MUSR_FIT) as f, open(bad, "w") as g:
        g.write(f.read().replace("../../../data", os.path.join(SOURCE, "data")).replace("pack = 4", "pak = 4"))
    for _ in range(2):
        with pytest.raises(kelvra.FitFileError, match="pak"):
            kelvra.fit(bad)
    assert not [n for n in os.listdir(scratch) if n.startswith("kelvra-fit-")]


def test_numpy_scalars_are_numbers(scratch):
    path = os.path.join(RUNS, "32482.NXS")
    plain = kelvra.asymmetry(path, "1-16", "17-32", 1.0, t0=(100.0, 100.0), bins=(120, 1400), pack=4,
                             dead_time="none")
    typed = kelvra.asymmetry(path, "1-16", "17-32", np.float32(1.0), t0=(np.float32(100), np.float64(100)),
                             bins=(np.int64(120), np.int32(1400)), pack=np.int64(4), dead_time="none")
    np.testing.assert_array_equal(plain["asymmetry"], typed["asymmetry"])
    t = np.linspace(0, 5, 11, dtype=np.float32)
    np.testing.assert_array_equal(kelvra.eval("kubo_gauss", [np.float32(1), np.float64(0.5), np.int64(0)], t),
                                  kelvra.eval("kubo_gauss", [1.0, 0.5, 0.0], t))
    # A fit description with numpy numbers: the same fit as with Python's
    # (0.25, 25 and 0.125 are exact in single precision).
    with open(MUSR_FIT) as f:
        base = f.read().replace("../../../data", os.path.join(SOURCE, "data"))
    description = {
        "data": [{"file": os.path.join(RUNS, "32482.NXS"), "forward": {"histograms": "1-16"},
                  "backward": {"histograms": "17-32"}, "alpha": np.float32(1.0), "pack": np.int64(4),
                  "dead_time": "none", "range": [np.float32(0.125), np.float64(10.0)]}],
        "parameters": {"asym": {"value": np.float32(0.25), "min": 0.0, "max": 0.4},
                       "field": {"value": np.float32(25), "step": 0.5}, "phase": {"value": np.int64(0)},
                       "rate": {"value": 0.1, "min": 0.0}, "base": {"value": 0.0, "fixed": np.bool_(False)}},
        "model": {"asymmetry": "cos_expdamp(asym, gamma_mu*field, phase, rate, base)"},
    }
    with open("plain.toml", "w") as f:
        f.write(base.replace("value = 0.2,", "value = 0.25,").replace("range = [0.1, 10.0]", "range = [0.125, 10.0]"))
    assert kelvra.fit(description, out="np")["chi2"] == kelvra.fit("plain.toml", out="py")["chi2"]


def test_reals_beyond_single_precision_are_refused():
    t = np.zeros(3, dtype=np.float32)
    for too_big in (1e39, np.float64(-4e38)):
        with pytest.raises(ValueError, match="beyond single precision"):
            kelvra.eval("kubo_gauss", [1.0, too_big, 0.0], t)
    # The largest single's shortest text rounds to it and is taken.
    kelvra.eval("kubo_gauss", [1.0, 3.4028235e38, 0.0], t)
    with pytest.raises(ValueError, match="beyond single precision"):
        kelvra.run("mc_dynamic_gauss", N=400000, PW=0.01, HW=np.float64(1e39), HL=0.0, D=1.5707964, RUNNO=3, TH=1.0)


def test_ctrl_c_stops_a_sequence_between_runs(scratch):
    # A sequence of 900 runs (the three GPS runs over and over, 20 starts
    # each), far more than the test could wait for: SIGINT stops it at the
    # next run with KeyboardInterrupt, and nothing is written.
    with open(os.path.join(SOURCE, "analysis", "fit", "examples", "gps_sequence.toml")) as f:
        text = f.read().replace("../../../data", os.path.join(SOURCE, "data"))
    files = ", ".join(f'"{os.path.join(RUNS, f"deltat_pta_gps_311{i}.bin")}"' for i in (0, 1, 2))
    head, rest = text.split("files = [", 1)
    text = head + "files = [" + ", ".join([files] * 300) + rest[rest.index("]"):]
    with open("long_sequence.toml", "w") as f:
        f.write(text + "\n[fit]\nstarts = 20\n")
    _interrupt_a_long_fit("long_sequence.toml")


def _cpu_seconds(pid):
    # utime + stime of every thread of the process, from /proc (clock ticks).
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _interrupt_a_long_fit(fit_file):
    # Fits FIT_FILE in a child, far too long to finish, and sends SIGINT once
    # the child has spent half a second of CPU inside the fit: the fit must
    # stop (KeyboardInterrupt) with nothing written. What is waited on is
    # work done (CPU seconds), not a wall time, so a loaded machine only makes
    # the test slower; the 300 s limit is a guard against a hang, not the check.
    script = (
        "import sys, kelvra\n"
        "print('fitting', flush=True)\n"
        "try:\n"
        f"    kelvra.fit({fit_file!r}, out='stopped')\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', flush=True)\n"
        "    sys.exit(0)\n"
        "print('finished', flush=True)\n"
        "sys.exit(3)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline().strip() == "fitting"
        before = _cpu_seconds(child.pid)
        while child.poll() is None and _cpu_seconds(child.pid) < before + 0.5:
            time.sleep(0.01)
        assert child.poll() is None, child.stderr.read()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert out.strip() == "interrupted"
    assert not os.path.exists("stopped")


def test_ctrl_c_stops_one_long_fit_inside_the_solver(scratch):
    # One fit of 100 000 starts (no sequence: no question between runs): the
    # interruption must come from inside the solver's iterations or starts.
    with open(MUSR_FIT) as f:
        text = f.read().replace("../../../data", os.path.join(SOURCE, "data"))
    with open("long.toml", "w") as f:
        f.write(text + "\n[fit]\nstarts = 100000\n")
    _interrupt_a_long_fit("long.toml")


def test_exit_while_a_daemon_thread_is_in_eval(scratch):
    # The interpreter finalizes while a daemon thread is inside a toolkit
    # call (GIL released): it must exit cleanly, not abort.
    script = (
        "import threading, time, numpy as np, kelvra\n"
        "t = np.linspace(0, 10, 1_000_000, dtype=np.float32)\n"
        "def work():\n"
        "    while True:\n"
        "        kelvra.eval('kubo_gauss', [1, 0.5, 0], t)\n"
        "threading.Thread(target=work, daemon=True).start()\n"
        "time.sleep(0.2)\n"
    )
    for _ in range(3):
        p = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
        assert p.returncode == 0, p.stderr
        assert "terminate" not in p.stderr


def test_a_sequential_fit_returns_every_run(scratch):
    seq = kelvra.fit(os.path.join(SOURCE, "analysis", "fit", "examples", "gps_sequence.toml"), out="s")
    assert [r["run"] for r in seq["runs"]] == [3110, 3111, 3112]
    for r in seq["runs"]:
        assert r["fit"]["parameters"].keys() == r["parameters"].keys()
        assert len(r["fit"]["curves"]) == 1


def test_the_kept_run_limit_at_import_follows_the_environment_or_free_memory(monkeypatch):
    monkeypatch.setenv("KELVRA_KEEP_RUNS", "3")
    assert kelvra._kept_bytes_to_start() == 3 << 20
    monkeypatch.setenv("KELVRA_KEEP_RUNS", "0")
    assert kelvra._kept_bytes_to_start() == 0
    monkeypatch.delenv("KELVRA_KEEP_RUNS")
    with open("/proc/meminfo") as f:
        available = next(int(line.split()[1]) * 1024 for line in f if line.startswith("MemAvailable:"))
    # MemAvailable moves between the two readings: within a few percent.
    assert kelvra._kept_bytes_to_start() == pytest.approx(min(256 << 20, available // 8), rel=0.05)
    monkeypatch.setenv("KELVRA_KEEP_RUNS", "lots")
    with pytest.warns(UserWarning, match="KELVRA_KEEP_RUNS=lots"):
        assert kelvra._kept_bytes_to_start() == pytest.approx(min(256 << 20, available // 8), rel=0.05)
