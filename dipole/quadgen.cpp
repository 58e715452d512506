// Stage 2 of the atom block: copies of the 2 × 2 × 2 stage-1 block shifted by
// −(i, j, k), and the fixed sequence of both stages.
#include "dipole/dipole.h"

namespace dipole {

void QUADGEN(AtomTable* t, int i, int j, int k, int nsrc, int* cursor) {
  if (nsrc < 0 || *cursor < 0 || *cursor > kTableSize - nsrc) return;
  const int base = *cursor;
  for (int n = 0; n < nsrc; ++n) {
    t->POSX[base + n] = static_cast<float>(double(t->POSX[n]) - i);
    t->POSY[base + n] = static_cast<float>(double(t->POSY[n]) - j);
    t->POSZ[base + n] = static_cast<float>(double(t->POSZ[n]) - k);
    t->NI[base + n] = t->NI[n];
    t->GAM[base + n] = t->GAM[n];
  }
  *cursor = base + nsrc;
}

// Offsets +{0,1} then −{0,2} cover −2, −1, 0, +1 along each edge: 64 cells
// around the home cell, which sits at one corner of the block's central
// 2 × 2 × 2 cells. Positions are shifted as given, not wrapped into [0, 1).
void ATOMBLOCK(AtomTable* t) {
  const int n = t->numat;
  if (n < 0 || n > kMaxHomeAtoms) return;
  int cursor = 0;
  for (int i = 0; i <= 1; ++i)
    for (int j = 0; j <= 1; ++j)
      for (int k = 0; k <= 1; ++k) UNITGEN(t, i, j, k, n, &cursor);
  t->numat = cursor;
  const int n8 = t->numat;
  cursor = 0;
  for (int i = 0; i <= 2; i += 2)
    for (int j = 0; j <= 2; j += 2)
      for (int k = 0; k <= 2; k += 2) QUADGEN(t, i, j, k, n8, &cursor);
  t->numat = cursor;
}

}  // namespace dipole
