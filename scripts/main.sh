#!/usr/bin/env bash
# The toolkit's main job: set up and build the program, every module and the
# Python package, then
#  1. simulate a dynamic Gaussian muSR measurement muon by muon through the
#     host program (field width HW = 5 G cut at 3 HW, zero applied field, mean
#     field lifetime TH = 1 µs, detectors at D = π/2, a narrow muon pulse
#     PW = 0.01 µs, N = 2·10^9 weight units, about 400 000 muons; seeded by
#     MC_SEED, default 1) and compare the simulated asymmetry with its theory;
#  2. read a measured run (PSI GPS 3111, Y124 at 6 K in a transverse field of
#     150 G), reduce it to the Up/Down asymmetry, fit its two precession lines
#     and take its Fourier spectrum.
# Everything it writes goes to build/mainjob/ (MAINJOB_OUT to change).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --configure-only
# What the documentation's first steps use: the program and its NeXus v1
# reader, every module, the simulation comparison and the Python package. The
# test programs and benchmarks are scripts/test.sh's.
targets=(kelvra kelvra-hdf4-read kelvra-nexus2-read toolkit_modules mc_compare)
# The Python extension exists when pybind11 was found (the help lists it as
# "... _kelvra" with make, "_kelvra: phony" with ninja).
build_targets=$(cmake --build build --target help 2>/dev/null || true)
if grep -qE '^(\.\.\. )?_kelvra(:|$)' <<<"$build_targets"; then targets+=(_kelvra); fi
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"
root=$PWD
work=${MAINJOB_OUT:-build/mainjob}
mkdir -p "$work"
cd "$work"
work=$PWD
kelvra=$root/build/bin/kelvra
# A simulator also writes a trace of its inputs; it goes beside, not among, the results.
export KELVRA_TRACE_DIR=$work/traces
mkdir -p "$KELVRA_TRACE_DIR"
"$kelvra" --version

echo
echo "== 1. simulation against theory =="
HW=5 TH=1 D=1.5707964
export MC_SEED=${MC_SEED:-1}
echo "MC_SEED=$MC_SEED kelvra run mc_dynamic_gauss N=2000000000 PW=0.01 HW=$HW HL=0 D=$D RUNNO=1 TH=$TH --out kelvra-out"
rm -rf kelvra-out
MC_THREADS=${MC_THREADS:-1} "$kelvra" run mc_dynamic_gauss N=2000000000 PW=0.01 HW=$HW HL=0 D=$D RUNNO=1 TH=$TH \
  --out kelvra-out > run.log
# The module prints a progress line per 10^6 weight units (2000 here, kept in
# run.log): "Muons Simulated" counts detected weight, 10^4 units per positron,
# and at D = π/2 each muon adds 5000 units, so 2·10^9 units are 400 000 muons.
grep -v "^Muons Simulated" run.log | grep -v "^saved "
grep -m 1 "^Muons Simulated" run.log
echo "  ... ($(grep -c "^Muons Simulated" run.log) progress lines in run.log; the counter is in weight units, 5000 per muon here)"
grep "^Muons Simulated" run.log | tail -n 1
echo
"$root/build/bin/mc_compare" "R    1.DAT" $HW $TH $D 8
echo

echo "== 2. a measured run: reduce, fit, spectrum =="
run=$root/data/runs/deltat_pta_gps_3111.bin
fitfile=$root/docs/examples/gps_3111.toml
"$kelvra" info "$run" > info_3111.txt
head -n 9 info_3111.txt
echo
echo "kelvra asymmetry deltat_pta_gps_3111.bin --forward 3 --backward 4 --background 20:240 --pack 8 --out asymmetry_3111"
"$kelvra" asymmetry "$run" --forward 3 --backward 4 --background 20:240 --pack 8 --out asymmetry_3111
echo
echo "kelvra fit docs/examples/gps_3111.toml --errors profile --out fit_3111"
"$kelvra" fit "$fitfile" --errors profile --out fit_3111
cat <<'TEXT'
The errors are statistical: the covariance at the minimum (Δχ² = 1), and the
profile errors beside them agree, so χ² is parabolic there; χ²/ndf is near 1
with p above 10⁻³, so the model describes the data and the errors need no
scaling. The sample line's field is known to a few tenths of a gauss because
that line is damped at about 2.3 µs⁻¹: its precession is gone after about a
microsecond. The exponential damping describes the vortex lattice's field
distribution without modelling it, so the field is the line's centre, not
the distribution's mean (docs/first-analysis.md).
TEXT
echo
echo "kelvra fft docs/examples/gps_3111.toml --apodisation weak --axis field --max 200 --out fft_3111"
"$kelvra" fft "$fitfile" --apodisation weak --axis field --max 200 --out fft_3111
echo
echo "Files are in $work: R    1.DAT (the simulated asymmetry), run.log, kelvra-out/ (the simulator's arrays),"
echo "info_3111.txt, asymmetry_3111/asymmetry.txt, fit_3111/ (fit.json, fit.txt, fit.png, fit.html), fft_3111/ (fft.txt, fft.png);"
echo "the simulator's trace in traces/"
