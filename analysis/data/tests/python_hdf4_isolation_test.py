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

NeXus v2 files go through the HDF5 reading program the same way: the images
of fuzz/nexus2_library_faults/, on which HDF5 itself faults inside
H5Aexists_by_name or H5Lexists, are each a DataError naming the file (or,
for the two whose over-read lands in mapped memory in a release build, a
run), and the interpreter reads the HIFI run after them.
"""
import os
import sys
import tempfile

import kelvra

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "..", "data", "runs", "32482.NXS")
HIFI = os.path.join(HERE, "..", "..", "..", "data", "runs", "HIFI00180594.nxs")
FAULTS = os.path.join(HERE, "..", "fuzz", "nexus2_library_faults")
# The images HDF5 faults on in any build, and those read past a block only
# (refused under the sanitizers, possibly read in a release build).
# local_heap.nxs ends the program by SIGSEGV (under AddressSanitizer, by its
# report's exit status).
ALWAYS_REFUSED = {"local_heap.nxs": "cannot be read (the HDF5 library failed: ", "attribute_c.nxs": None}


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
    for name in sorted(os.listdir(FAULTS)):
        path = os.path.join(FAULTS, name)
        try:
            kelvra.load(path)
            m = None
        except kelvra.DataError as e:
            m = str(e)
        except Exception as e:  # any other class is a fault of ours
            m = "%s: %s" % (type(e).__name__, e)
            check(False, "%s: a DataError, not %s" % (name, m))
        if name in ALWAYS_REFUSED:
            check(m is not None, "%s: refused" % name)
            if ALWAYS_REFUSED[name] is not None:
                check(m.startswith(path + ": " + ALWAYS_REFUSED[name]), "%s: the library's fault, not %r" % (name, m))
        if m is not None:
            check(m.startswith(path + ": ") and "\n" not in m, "%s: one line naming the file, not %r" % (name, m))
    # data/runs/README.md: HIFI run 180594 has 64 detectors
    check(kelvra.load(HIFI)["histograms"].shape[1] == 64, "the HIFI run reads after the damaged v2 files")
    for f in failures:
        print("FAILED:", f)
    print("%d checks failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
