// Reading a crystal file, and the checks that the dipolar sum at a muon
// position is defined and bounded.
//
// The file is text in free format: values separated by blanks, tabs or
// commas; a record continues over lines until its values are read; values
// left on the line that completes a record are ignored.
//   record 1: a b c          lattice lengths (Å)
//   record 2: n              number of atoms, up to 100 (n <= 0: no atoms)
//   records 3..n+2: x y z μ  atom position (lattice units) and moment
// A value longer than 63 characters ends the reading at once, and only a
// regular file is opened (a device or a pipe could be read, or block, forever).
//
// Each function returns false with one sentence in `why` (naming the file)
// when it refuses.
#ifndef MONTECARLO_LATTICE_CRYSTAL_H
#define MONTECARLO_LATTICE_CRYSTAL_H

#include <cstdio>

#include "montecarlo/lattice/lattice_field.h"

namespace mc {

constexpr int kTokenCap = 63;  // characters of one value

bool read_crystal(const char* path, Crystal& out, char* why, int size);
// The same from an open stream; `path` only names it in messages.
bool read_crystal_stream(std::FILE* f, const char* path, Crystal& out, char* why, int size);

// The lattice volume may not vanish, the muon may not sit on an atom, and
// the largest field any set of moment directions can give
// (|"HL"| + Σ 10.1·|μ|/|q|) must stay below 10^9 G.
bool check_geometry(const Crystal& xtal, const char* path, const float muon[3], float HL, char* why, int size);

}  // namespace mc

#endif
