// Stage 1 of the atom block: copies of the home cell shifted by +(i, j, k).
#include "dipole/dipole.h"

namespace dipole {

// Reads entries 1..nsrc and writes after the cursor in the same arrays. Once
// the zero-shift pass has run the cursor never lies below nsrc, so a pass
// never overwrites an entry it still has to read.
void UNITGEN(AtomTable* t, int i, int j, int k, int nsrc, int* cursor) {
  if (nsrc < 0 || *cursor < 0 || *cursor > kTableSize - nsrc) return;
  const int base = *cursor;
  for (int n = 0; n < nsrc; ++n) {
    t->POSX[base + n] = static_cast<float>(double(t->POSX[n]) + i);
    t->POSY[base + n] = static_cast<float>(double(t->POSY[n]) + j);
    t->POSZ[base + n] = static_cast<float>(double(t->POSZ[n]) + k);
    t->NI[base + n] = t->NI[n];
    t->GAM[base + n] = t->GAM[n];
  }
  *cursor = base + nsrc;
}

}  // namespace dipole
