#!/usr/bin/env bash
# The toolkit's main job: set up and build, then
#  1. simulate a dynamic Gaussian muSR measurement muon by muon through the
#     host program and compare the simulated asymmetry with the dynamic
#     Kubo-Toyabe relaxation plug-in (field width HW = 5 G, zero applied
#     field, mean field lifetime TH = 1 µs, detectors at D = π/2, a narrow
#     muon pulse PW = 0.01 µs, N = 2·10^9 weight units, about 400 000 muons);
#  2. read a measured run (ISIS MUSR 32482, CaSO4·2H2O in a transverse field
#     of 20 G), reduce it to the forward/backward asymmetry and fit a damped
#     precession to it, printing the parameters with their errors, and take
#     its Fourier spectrum.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --configure-only
# Only what the job runs: the program, the simulator, the plug-ins mc_compare
# compares with and the one the fit's model (analysis/fit/examples/musr_32482.toml)
# is made of, and mc_compare; the test programs are scripts/test.sh's.
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target kelvra mc_compare mc_dynamic_gauss \
  kubo_dynamic kubo_dynamic_field cos_expdamp
root=$PWD
work=build/mainjob
mkdir -p "$work"
cd "$work"
kelvra=$root/build/bin/kelvra

echo "== 1. simulation against theory =="
HW=5 TH=1 D=1.5707964
echo "kelvra run mc_dynamic_gauss N=2000000000 PW=0.01 HW=$HW HL=0 D=$D RUNNO=1 TH=$TH --out kelvra-out"
rm -rf kelvra-out
MC_THREADS=${MC_THREADS:-1} "$kelvra" run mc_dynamic_gauss N=2000000000 PW=0.01 HW=$HW HL=0 D=$D RUNNO=1 TH=$TH \
  --out kelvra-out > run.log
# The module prints a progress line per 10^6 weight units; show the first and last.
grep -m 2 "^Muons Simulated" run.log
echo "..."
grep "^Muons Simulated" run.log | tail -n 1
grep -v "^Muons Simulated" run.log
echo
"$root/build/bin/mc_compare" "R    1.DAT" $HW $TH $D 8
echo

echo "== 2. a measured run: reduce, fit, spectrum =="
run=$root/data/runs/32482.NXS
"$kelvra" info "$run" | head -n 9
echo
echo "kelvra asymmetry 32482.NXS --forward 1-16 --backward 17-32 --pack 4 --deadtime none --out musr"
"$kelvra" asymmetry "$run" --forward 1-16 --backward 17-32 --pack 4 --deadtime none --out musr
echo
echo "kelvra fit analysis/fit/examples/musr_32482.toml --out fit_32482"
"$kelvra" fit "$root/analysis/fit/examples/musr_32482.toml" --out fit_32482
echo
echo "kelvra fft analysis/fit/examples/musr_32482.toml --apodisation weak --axis field --max 100 --out fft_32482"
"$kelvra" fft "$root/analysis/fit/examples/musr_32482.toml" --apodisation weak --axis field --max 100 \
  --out fft_32482
echo
echo "Files of the runs are in $(pwd): R    1.DAT (simulation), musr/asymmetry.txt, fit_32482/ (fit.json, fit.txt, fit.png), fft_32482/ (fft.txt, fft.png)"
