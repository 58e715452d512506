// Text of the calculator's console lines and scan records.
#ifndef DIPOLE_FORMAT_H
#define DIPOLE_FORMAT_H

namespace dipole {

// A fixed-point field of w ≤ 24 columns with d decimals, right-aligned, the
// way a Fortran Fw.d edit writes it: the digits are those of printf's "%.*f";
// the leading zero of a magnitude below 1 is dropped when the field has no
// room for it ("-0.500" → "-.500" in 5 columns); a value that still does not
// fit, or is not finite, fills the field with asterisks.
void PUTFIXED(char* dst, int w, int d, double v);

// A scan record: a leading blank, then σ (the shortest text that reads back to
// the same double) and the nv coordinates (the shortest text that reads back
// to the same single), separated by blanks, and a line break. Returns the end
// of the text; at most kMaxRecord characters are written.
inline constexpr int kMaxRecord = 1 + 24 + 6 * 16 + 1;
char* PUTRECORD(char* p, double sigma, const float v[], int nv);

}  // namespace dipole

#endif
