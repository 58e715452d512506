#!/usr/bin/env bash
# Copper (fcc, a = 3.615 Å, four atoms per cell, I = 3/2, γ = 7.1118e7 rad s⁻¹ T⁻¹).
#   run.sh site     σ at the octahedral interstitial (1/2, 1/2, 1/2) -> copper_site.txt
#   run.sh volume   σ on the 101³ grid of the home cell and its minimum -> copper_volume.txt
# Run from the repository root after building (build/bin/kelvra).
set -euo pipefail
kelvra=${KELVRA:-build/bin/kelvra}
cell=(A=3.615 B=3.615 C=3.615 alpha=90 beta=90 gamma=90)
atoms=(numat=4 NI=1.5,1.5,1.5,1.5 GAM=7.1118e7,7.1118e7,7.1118e7,7.1118e7
       POSX=0,0.5,0.5,0 POSY=0,0.5,0,0.5 POSZ=0,0,0.5,0.5)
case "${1:-site}" in
  site)
    "$kelvra" run dipole_width "${cell[@]}" flag=1 mux=0.5 muy=0.5 muz=0.5 IPrRes=0 \
      fname=copper_site.txt infname="Cu octahedral site" INDEX=0 "${atoms[@]}" ;;
  volume)
    "$kelvra" run dipole_width "${cell[@]}" flag=0 IPrRes=0 \
      fname=copper_volume.txt infname="Cu volume scan" INDEX=0 "${atoms[@]}" Scan=4 ;;
  *) echo "usage: $0 [site|volume]" >&2; exit 2 ;;
esac
