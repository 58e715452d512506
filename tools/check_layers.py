#!/usr/bin/env python3
"""The include graph of the tree against its layers: a lower layer never includes a
higher one. support/ is the lowest (it may include only itself), host/ the next; the
modules' subsystems and the runtime sit below analysis/, which sits below the program
(kelvra/) and the Python package. Tests, benchmarks, fuzzers and examples of a subsystem
may use higher layers' fixtures and are not checked.

usage: check_layers.py SOURCE_DIR   (exit 1 and one line per offending include)"""
import os
import re
import sys

# Each layer, and the top-level folders its library sources may not include.
ABOVE_ALL = {"host", "runtime", "relax", "reduce", "montecarlo", "dipole", "spins", "analysis", "kelvra", "python"}
FORBIDDEN = {
    "support": ABOVE_ALL,
    "host": ABOVE_ALL - {"host"},
    "runtime": {"reduce", "montecarlo", "dipole", "analysis", "kelvra", "python"},
    "relax": {"reduce", "montecarlo", "dipole", "analysis", "kelvra", "python"},
    "reduce": {"analysis", "kelvra", "python"},
    "montecarlo": {"analysis", "kelvra", "python"},
    "dipole": {"analysis", "kelvra", "python"},
    "analysis": {"kelvra", "python"},
    "kelvra": {"python"},
}
NOT_LIBRARY = {"tests", "bench", "fuzz", "examples"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def offences(root):
    for layer, forbidden in sorted(FORBIDDEN.items()):
        top = os.path.join(root, layer)
        for folder, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if d not in NOT_LIBRARY]
            for name in files:
                if not name.endswith((".h", ".hpp", ".c", ".cc", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(1) in forbidden:
                            yield f"{os.path.relpath(path, root)}:{number}: {layer}/ includes {m.group(1)}/, a higher layer"


def main():
    found = list(offences(sys.argv[1] if len(sys.argv) > 1 else "."))
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
