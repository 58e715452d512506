// The dipolar field-width calculator's computational routines.
//
// A crystal is one unit cell: lattice constants a, b, c (Å), angles alpha
// (between b and c), beta (a and c), gamma (a and b) in degrees, and its atoms
// in fractional coordinates with the spin I and gyromagnetic ratio γ
// (rad s⁻¹ T⁻¹) of their nuclei. The home cell's atoms are replicated into a
// 4 × 4 × 4 block of cells (offsets −2 … +1 along each edge) and σ, the
// width of the nuclear dipolar field distribution at a muon site, is the
// square root of a second-moment sum over that block, in μs⁻¹.
#ifndef DIPOLE_DIPOLE_H
#define DIPOLE_DIPOLE_H

namespace dipole {

// Room in the atom table, and the largest home cell whose 64 copies fit:
// 64 × 312 = 19968 ≤ 20000.
inline constexpr int kTableSize = 20000;
inline constexpr int kMaxHomeAtoms = 312;
inline constexpr int kCopies = 64;

// Five parallel arrays (entry n of the physicist's table is index n − 1 here)
// and the count of valid entries: N after the host read, 64·N once the block
// is built.
struct AtomTable {
  float NI[kTableSize];    // nuclear spin quantum number I
  float GAM[kTableSize];   // nuclear gyromagnetic ratio γ, rad s⁻¹ T⁻¹
  float POSX[kTableSize];  // fractional coordinates along a, b, c
  float POSY[kTableSize];
  float POSZ[kTableSize];
  int numat;
};

// The angle terms of the cell, each stored in single precision as GETF2C
// uses them, and the radicand 1 − cα² − cβ² − cγ² + 2·cα·cβ·cγ (the squared
// volume of the unit-edge cell). A cell closes only when sγ ≠ 0 and the
// radicand is not negative.
struct CellAngles {
  float ca, cb, cg, sg;
  double radicand;  // kept unrounded: v is the single-precision sqrt of it
};
CellAngles CELLANGLES(float alpha, float beta, float gamma);

// Cell matrix M, column-major (M[0..2] is edge a, M[3..5] edge b, M[6..8]
// edge c), Cartesian frame with a along x and b in the x–y plane:
//   a = (a, 0, 0), b = (b·cγ, b·sγ, 0),
//   c = (c·cβ, c·(cα − cβ·cγ)/sγ, V/(a·b·sγ)),  V = a·b·c·sqrt(radicand).
void GETF2C(float M[9], float a, float b, float c, float alpha, float beta, float gamma);

// Cartesian position (Å) of the fractional point (x, y, z): M·(x, y, z),
// each row accumulated in double and rounded once.
void F2C(const float M[9], float x, float y, float z, float* xc, float* yc, float* zc);

// Append one copy of entries 1..nsrc after *cursor, shifted by +(i, j, k)
// (UNITGEN) or −(i, j, k) (QUADGEN); I and γ are copied unchanged. The
// cursor advances by nsrc. A pass that would run past the table writes
// nothing and leaves the cursor where it was.
void UNITGEN(AtomTable* t, int i, int j, int k, int nsrc, int* cursor);
void QUADGEN(AtomTable* t, int i, int j, int k, int nsrc, int* cursor);

// The 4 × 4 × 4 block from the t->numat home-cell atoms in entries 1..N:
// stage 1 (UNITGEN, shifts +{0,1}³, i outermost, k innermost) gives 8·N
// entries, stage 2 (QUADGEN, shifts −{0,2}³ in the same order) 64·N. Entry
// order: stage-2 pass, then stage-1 pass, then home-cell atom. t->numat
// becomes 64·N. The caller guarantees 0 ≤ N ≤ kMaxHomeAtoms.
void ATOMBLOCK(AtomTable* t);

// Cartesian coordinates of the block atoms 1..numat, with F2C: the values
// DEPOLCALC would compute for each atom at every site, converted once.
void CARTBLOCK(const float M[9], const AtomTable& t, float TX[], float TY[], float TZ[]);

// One nucleus's term of the second moment, s⁻²:
//   μ = γ·ħ,  Q = 1 + 0.375·(I + 0.5)/(I·(I + 1)),
//   term = 0.44444·I·(I + 1)·7252.225·μ·Q·r⁻⁶·μ
// with r⁻⁶ in m⁻⁶. I = 0.5, γ = 1e8, r = 1 Å gives 4.0328e11.
double SYGMA(float gam, float ni, double r6);

// σ (μs⁻¹) at the fractional site (x, y, z): sqrt(Σ SYGMA)/1e6 over the
// block atoms 1..numat in table order, whose Cartesian coordinates are
// TX, TY, TZ (CARTBLOCK). The site's own Cartesian coordinates come back in
// xc, yc, zc. A nucleus exactly on the site counts at r = 1e-14 m (huge but
// finite); an empty table gives σ = 0.
double DEPOLCALC(const AtomTable& t, const float TX[], const float TY[], const float TZ[], const float M[9], float x,
                 float y, float z, float* xc, float* yc, float* zc);

// The factors of one nucleus's SYGMA term that do not depend on the site:
// K = 0.44444·I·(I + 1)·7252.225·μ·Q (the product up to Q, left to right) and
// μ = γ·ħ, so that the term is K·r⁻⁶·μ, the same product in the same order.
void NUCLEUS(float gam, float ni, double* K, double* mu);

// The block as a row scan reads it: Cartesian atom positions (CARTBLOCK),
// each nucleus's site-independent factors, and the cell matrix.
inline constexpr int kMaxRow = 101;
struct ScanBlock {
  int n;
  const float *TX, *TY, *TZ;
  double K[kTableSize];
  double MU[kTableSize];
  float M[9];
};
void SCANBLOCK(const AtomTable& t, const float TX[], const float TY[], const float TZ[], const float M[9],
               ScanBlock* b);

// σ and the Cartesian site coordinates at the m ≤ kMaxRow fractional sites
// (x[k], y[k], z[k]): for every site exactly the values of DEPOLCALC.
void SIGMAROW(const ScanBlock& b, const float x[], const float y[], const float z[], int m, double sigma[], float xc[],
              float yc[], float zc[]);

}  // namespace dipole

#endif
