#!/usr/bin/env bash
# The toolkit's main job: set up and build, simulate a dynamic Gaussian muSR
# measurement muon by muon through the host program, then compare the
# simulated asymmetry with the dynamic Kubo-Toyabe relaxation plug-in.
#
#   field width HW = 5 G, zero applied field, mean field lifetime TH = 1 µs,
#   detectors at D = π/2, a narrow muon pulse (PW = 0.01 µs), N = 2·10^9
#   weight units (about 400 000 muons).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
work=build/mainjob
mkdir -p "$work"
cd "$work"
HW=5 TH=1 D=1.5707964
echo "kelvra run mc_dynamic_gauss N=2000000000 PW=0.01 HW=$HW HL=0 D=$D RUNNO=1 TH=$TH --out kelvra-out"
../bin/kelvra run mc_dynamic_gauss N=2000000000 PW=0.01 HW=$HW HL=0 D=$D RUNNO=1 TH=$TH --out kelvra-out > run.log
# The module prints a progress line per 10^6 weight units; show the first and last.
grep -m 2 "^Muons Simulated" run.log
echo "..."
grep "^Muons Simulated" run.log | tail -n 1
grep -v "^Muons Simulated" run.log
echo
../bin/mc_compare "R    1.DAT" $HW $TH $D 8
echo
echo "Files of the run are in $(pwd)"
