#include "montecarlo/common/trace.h"

#include <cstdio>

#include "support/trace.h"

namespace mc {
namespace {

char g_name99[96] = "mc_common.unit99.trace";
char g_name10[96] = "mc_common.unit10.trace";
bool g_named = false;
support::TraceFile g_trace99(g_name99), g_trace10(g_name10);

support::TraceFile& trace_file(int unit) { return unit == 10 ? g_trace10 : g_trace99; }

}  // namespace

void name_traces(const char* module) {
  if (g_named) return;
  g_named = true;
  std::snprintf(g_name99, sizeof g_name99, "%s.unit99.trace", module);
  std::snprintf(g_name10, sizeof g_name10, "%s.unit10.trace", module);
}

void trace_line(int unit, const char* line) {
  support::TraceFile& t = trace_file(unit);
  t.line(line);
  t.flush();
}

void trace_int(int unit, long long v) {
  char line[32];
  std::snprintf(line, sizeof line, "%lld", v);
  trace_line(unit, line);
}

void trace_real(int unit, float v) { trace_reals(unit, &v, 1); }

void trace_reals(int unit, const float* v, int n) {
  char line[256];
  int used = 0;
  for (int i = 0; i < n && used < int(sizeof line) - 20; ++i)
    used += std::snprintf(line + used, sizeof line - used, i ? " %.9g" : "%.9g", double(v[i]));
  trace_line(unit, line);
}

}  // namespace mc
