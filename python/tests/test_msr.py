"""musrfit set-ups from Python: kelvra.fit("FILE.msr") and kelvra.convert."""
import json
import os
import subprocess
import sys

import pytest

import kelvra
from conftest import SOURCE, kelvra_cli

RUNS = os.path.join(SOURCE, "data", "runs")
SETUP = os.path.join(SOURCE, "analysis", "msr", "examples", "test-histo-PSI-BIN.msr")


def test_fit_of_a_setup_equals_the_command_line(scratch):
    kelvra_cli("fit", SETUP, "--data", RUNS, "--out", "cli")
    with open("cli/fit.json") as f:
        cli = json.load(f)
    py = kelvra.fit(SETUP, out="py", data=[RUNS])
    assert py["exit_code"] == 0
    for name, p in cli["parameters"].items():
        assert py["parameters"][name]["value"] == p["value"]
    # The published FITPARAMETER block of the set-up: Field 97.853 -0.056 +0.056.
    assert abs(py["parameters"]["Field"]["value"] - 97.853) < 0.3 * 0.056
    assert os.path.exists("py/test-histo-PSI-BIN.msr") and os.path.exists("py/test-histo-PSI-BIN.toml")


def test_fit_of_a_setup_with_out_fits_once_and_reruns_into_its_folder(scratch):
    # The set-up written back and its translation are part of the one set, so
    # a second fit into the same folder replaces them; each call fits once
    # (one table on its console).
    for _ in range(2):
        r = kelvra.fit(SETUP, out="again", data=[RUNS])
        assert r.exit_code == 0
        assert r.console.count(" evaluations, ") == 1, r.console
    with open("again/.kelvra-set") as f:
        listed = f.read().split()
    assert "test-histo-PSI-BIN.msr" in listed and "test-histo-PSI-BIN.toml" in listed
    with open("again/fit.json") as f:
        assert json.load(f)["msr_file"] == SETUP
    assert "kelvra-msr-" not in r.console


def test_convert_returns_the_commands_text(scratch):
    _, text, _ = kelvra_cli("convert", SETUP, "--data", RUNS)
    assert kelvra.convert(SETUP, data=[RUNS]) == text
    written = kelvra.convert(SETUP, out="setup.toml", data=[RUNS])
    with open("setup.toml") as f:
        assert f.read() == written
    assert 'file = "' in written and "[[data]]" in written


def test_an_untranslatable_line_raises_with_its_line(scratch):
    with open(SETUP) as f:
        text = f.read().replace("simplExpo      2", "userFcn lib.so TX 2")
    with open("bad.msr", "w") as f:
        f.write(text)
    with pytest.raises(kelvra.MsrError, match=r"bad\.msr:\d+: userFcn"):
        kelvra.convert("bad.msr", data=[RUNS])


def test_errors_over_the_setups_minos(scratch):
    # The set-up's COMMANDS ask for MINOS: profile errors unless errors="covariance"
    # says otherwise, as `kelvra fit SETUP --errors covariance` does.
    assert kelvra.fit(SETUP, data=[RUNS]).profile_errors is not None
    assert kelvra.fit(SETUP, data=[RUNS], errors="covariance").profile_errors is None


# Run files are read only when they are regular files (a FIFO is refused at
# once), so the call is held inside C++ by the NeXus v1 reading program
# instead: a stand-in (KELVRA_HDF4_READER) that says it has started and then
# waits for this interpreter's main thread to let it answer. The main thread
# can do so only if convert released the GIL; if it did not, the stand-in
# waits until the reader's time limit ends the call, and the answer differs.
GIL_CHECK = """
import os, sys, threading, time, kelvra
setup, runs = sys.argv[1], sys.argv[2]
with open("gate.sh", "w") as f:
    f.write("#!/bin/sh\\n: > started\\nwhile [ ! -e go ]; do sleep 0.01; done\\nprintf 'E%s: answered after the gate' \\"$1\\"\\n")
os.chmod("gate.sh", 0o755)
os.environ["KELVRA_HDF4_READER"] = os.path.abspath("gate.sh")
out = []
def convert():
    try:
        kelvra.convert(setup, data=[runs])
    except kelvra.KelvraError as e:
        out.append(str(e))
reader = threading.Thread(target=convert)
reader.start()
while not os.path.exists("started") and reader.is_alive():
    time.sleep(0.001)
open("go", "w").close()
reader.join()
sys.exit(0 if len(out) == 1 and "answered after the gate" in out[0] else 3)
"""


def test_convert_releases_the_gil_while_it_reads(scratch):
    setup = os.path.join(SOURCE, "analysis", "msr", "examples", "test-histo-NeXus.msr")
    p = subprocess.run([sys.executable, "-c", GIL_CHECK, setup, RUNS], timeout=60, capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
