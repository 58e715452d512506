#!/usr/bin/env python3
"""Writes analysis/data/fuzz/mud_fuzz_corpus/bnmr_pulsed.msr: a small TRIUMF
beta-NMR MUD run (area BNMR, method TD-bNMR) built from the MUD format's
sections, for the help example of `kelvra helicity`, the fuzz corpus and the
tests. 8Li (lifetime 1.2096 s) implanted over a 4 s pulse, 800 bins of 10 ms
(stored as 10000000 in the bin-width field, the way the beta-NMR DAQ writes
nanoseconds there), spin-lattice rate 0.75 per s, asymmetry 0.1 of the +
helicity, forward counters 1.3 times as efficient as backward, Poisson noise
of numpy's default_rng(35).

    python3 analysis/data/tests/make_bnmr_run.py
"""
import struct
import numpy as np

tau, pulse, rate, a0, eff = 1.2096, 4.0, 0.75, 0.1, 1.3
t = (np.arange(800) + 0.5) * 0.01
k = 1 / tau + rate
during = t <= pulse
L = np.where(during, t, pulse)
a_start = np.where(during, 0.0, t - pulse)
a = a0 * np.exp(-rate * a_start) * (-np.expm1(-k * L) / k) / (tau * -np.expm1(-L / tau))
alive = np.exp(-a_start / tau) * tau * -np.expm1(-L / tau)  # probes alive, in arrival-seconds
n = 5000 * alive
rng = np.random.default_rng(35)
hists = {"F+": eff * n * (1 + a), "F-": eff * n * (1 - a), "B+": n * (1 - a), "B-": n * (1 + a)}

out = b""
def section(kind, instance, body):
    global out
    out += struct.pack("<III", 12 + len(body), kind, instance) + body
def text(s):
    b = s.encode()
    return struct.pack("<H", len(b)) + b

section(0x01010003, 0x02010000, b"\0" * 4)
desc = struct.pack("<5I", 1234, 45001, 1600000000, 1600000600, 600)
for s in ["8Li in Pt, synthetic", "TRIUMF", "BNMR", "TD-bNMR", "BNMR", "20", "Pt film", "", "MUSR", "kelvra",
          "300.0(0.1)K", "65000.0(1.0)G"]:
    desc += text(s)
section(0x01020001, 0, desc)
for h, (title, mean) in enumerate(hists.items(), 1):
    counts = rng.poisson(mean).astype(np.uint16)
    section(0x01020002, h, struct.pack("<12I", 0x01020002, 1600, 800, 2, 10000000, 0, 0, 1, 800, 0, 0,
                                       int(counts.sum())) + text(title))
    section(0x01020003, h, struct.pack("<I", 1600) + counts.tobytes())
section(0x01010004, 0, b"")
open("analysis/data/fuzz/mud_fuzz_corpus/bnmr_pulsed.msr", "wb").write(out)
