// The entry every relaxation plug-in defines.
//
// f(P, t): P is the parameter vector (P1 is P[0]), X the address of the time in
// microseconds; the result is the model value in single precision. The entry
// is exported under the host's literal name (see cmake/toolkit.cmake).
#ifndef RELAX_COMMON_PLUGIN_H
#define RELAX_COMMON_PLUGIN_H

#ifdef TOOLKIT_ENTRY_PLACEHOLDER
extern "C" __attribute__((visibility("default"))) float relax_entry(const float* P, const float* X) __asm__(
    TOOLKIT_ENTRY_PLACEHOLDER);
#endif

#endif
