// The simulators' debug records: "<module>.unit99.trace" and, for
// mc_static_gauss, "<module>.unit10.trace", one free-format line per record,
// in the current folder or $KELVRA_TRACE_DIR. Each output is opened by its
// first record, flushed after every record and closed when the library is
// unloaded.
#ifndef MONTECARLO_COMMON_TRACE_H
#define MONTECARLO_COMMON_TRACE_H

namespace mc {

// Names the trace outputs after the module; the first call wins (each
// simulator links its own copy of this library).
void name_traces(const char* module);

void trace_int(int unit, long long v);
void trace_real(int unit, float v);
void trace_reals(int unit, const float* v, int n);
void trace_line(int unit, const char* line);  // a record already formatted

}  // namespace mc

#endif
