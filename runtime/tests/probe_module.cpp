// kelvra_probe: a command module for the host's own tests. It reads one input
// of every kind, then hands back what it read so a test can see exactly what
// reached the module:
//   reads   "n" integer, "x" real, "label" string (255), "counts" integer
//           array (4), "weights" real array (3), in this order;
//   prints  "kelvra_probe: n = <n>, x = <x>, label = <label without trailing blanks>";
//   hands back "echo" [9] = n, x, counts(1..4), weights(1..3);
//           "codes" [255] = the character codes of the label buffer;
//           "w" [3] = weights, "idx" [3] = 1, 2, 3;
//           "grid" [3,2] with grid(i, j) = 10 i + j, column-major.
// Every input starts at -1 (the label at NUL characters) when the library is
// loaded, and keeps what the last call read.
// Two labels stand for a module's failures, in the one refusal line form:
//   "refuse"     a refusal line after the reads, and nothing handed back;
//   "fail-file"  a file-failure line, and everything still handed back.
#include <cstdio>
#include <cstring>

#include "host/kelvradll.h"
#include "host/refuse.h"
#include "support/console.h"

namespace {

struct Storage {
  int n = -1;
  float x = -1.0f;
  char label[255] = {};
  int counts[4] = {-1, -1, -1, -1};
  float weights[3] = {-1.0f, -1.0f, -1.0f};
  int ncounts = 4;
  int nweights = 3;
  float echo[9] = {};
  int necho = 9;
  float codes[255] = {};
  int ncodes = 255;
  float idx[3] = {1.0f, 2.0f, 3.0f};
  float grid[6] = {};
  int extents[2] = {3, 2};
  int ndims = 2;
  char line[400] = {};
};
Storage s;

}  // namespace

void command_entry(void* params, void* results) {
  host::get_int(params, "n", &s.n);
  host::get_real(params, "x", &s.x);
  host::get_string(params, "label", s.label, 255);
  host::get_int_array(params, "counts", s.counts, &s.ncounts);
  host::get_real_array(params, "weights", s.weights, &s.nweights);
  if (std::strncmp(s.label, "refuse ", 7) == 0) {
    host::refuse("kelvra_probe", support::Consequence::nothing_handed_back, "\"label\" asks for a refusal");
    return;
  }

  s.echo[0] = static_cast<float>(s.n);
  s.echo[1] = s.x;
  for (int i = 0; i < 4; ++i) s.echo[2 + i] = static_cast<float>(s.counts[i]);
  for (int i = 0; i < 3; ++i) s.echo[6 + i] = s.weights[i];
  for (int i = 0; i < 255; ++i) s.codes[i] = static_cast<float>(static_cast<unsigned char>(s.label[i]));
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) s.grid[(i - 1) + 3 * (j - 1)] = static_cast<float>(10 * i + j);

  int len = 255;
  while (len > 0 && (s.label[len - 1] == ' ' || s.label[len - 1] == '\0')) --len;
  const int n = std::snprintf(s.line, sizeof s.line, "kelvra_probe: n = %d, x = %.9g, label = %.*s", s.n,
                              static_cast<double>(s.x), len, s.label);
  const int shown = n < 0 ? 0 : (n < int(sizeof s.line) ? n : int(sizeof s.line) - 1);
  host::print({s.line, static_cast<std::size_t>(shown)});
  if (std::strncmp(s.label, "fail-file ", 10) == 0)
    host::refuse("kelvra_probe", support::Consequence::results_still_handed_back, "cannot write \"probe.txt\"");

  host::put_real_array(results, "echo", s.echo, &s.necho);
  host::put_real_array(results, "codes", s.codes, &s.ncodes);
  host::put_real_array(results, "w", s.weights, &s.nweights);
  host::put_real_array(results, "idx", s.idx, &s.nweights);
  host::put_nd_real_array(results, "grid", s.grid, s.extents, &s.ndims);
}
