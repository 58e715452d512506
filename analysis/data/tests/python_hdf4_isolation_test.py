"""NeXus v1 files read from Python through the HDF4 reading program: the
damaged copies of 32482.NXS that crash HDF4 are one DataError each and the
interpreter goes on (before the reading program, a read in the interpreter
itself was killed or hung); the program is found from the build without any
setting, and a missing one is a one-line DataError naming where it was
looked for.

    PYTHONPATH=build/python /usr/bin/python3 analysis/data/tests/python_hdf4_isolation_test.py

The damaged bytes are those of the C++ tests (bad_input_test.cpp): 0x7fff at
byte 18 (a double free in HDF4), 512 bytes of 0xff at 349696 (HDF4 reads
memory it never set: a SIGSEGV in the program).
"""
import os
import sys
import tempfile

import kelvra

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "runs", "32482.NXS")


def damaged(folder, at, data):
    b = bytearray(open(RUN, "rb").read())
    b[at:at + len(data)] = data
    path = os.path.join(folder, "damaged-%d.nxs" % at)
    with open(path, "wb") as f:
        f.write(b)
    return path


def refusal(path):
    try:
        kelvra.load(path)
    except kelvra.DataError as e:
        return str(e)
    return None


def main():
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    os.environ.pop("KELVRA_HDF4_READER", None)
    whole = kelvra.load(RUN)
    check(whole["histograms"].shape == (1, 32, 1500), "the shared run reads as (1, 32, 1500)")
    # nxdir 32482.NXS -p /run/histogram_data_1/counts: histogram 1 begins 0 0 0 0 21 15 16 11
    check(list(whole["histograms"][0, 0, :8]) == [0, 0, 0, 0, 21, 15, 16, 11], "histogram 1's first counts")
    with tempfile.TemporaryDirectory() as folder:
        for at, data in ((18, b"\x7f\xff"), (349696, b"\xff" * 512)):
            path = damaged(folder, at, data)
            m = refusal(path)
            check(m is not None and m.startswith(path + ": cannot be read (the HDF4 library failed: ")
                  and "\n" not in m, "byte %d: one refusal line, not %r" % (at, m))
        check(kelvra.load(RUN)["histograms"].shape == (1, 32, 1500), "the run reads after the damaged ones")
        kelvra.keep_runs(0)  # the run read above is not kept: the program is asked for
        os.environ["KELVRA_HDF4_READER"] = os.path.join(folder, "no-such-reader")
        m = refusal(RUN)
        del os.environ["KELVRA_HDF4_READER"]
        check(m == RUN + ": cannot be read (no HDF4 reading program " + os.path.join(folder, "no-such-reader")
              + "; KELVRA_HDF4_READER names where it is)", "a missing reading program, not %r" % m)
    for f in failures:
        print("FAILED:", f)
    print("%d checks failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
