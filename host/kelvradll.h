// The host's module library as the command modules call it.
//
// A command module's entry receives two opaque handles from the host: the
// parameter handle, passed to every read, and the result handle, passed to
// every hand-back. Names travel as characters plus a length, without a
// terminator, and match exactly, case included. Integers are 32-bit signed,
// reals single precision; arrays are contiguous and column-major, with counts,
// extent lists and the number of dimensions passed by address.
//
// What a module relies on:
//  - after a read the target holds the named value; for an array, the first
//    *count elements are filled;
//  - a string comes back blank-padded to the buffer length (255 everywhere);
//  - the host copies handed-back values during the call;
//  - MODULE_PRINT shows one console line; trailing blanks may be present.
// No operation reports a status, and no module looks for one.
#ifndef HOST_KELVRADLL_H
#define HOST_KELVRADLL_H

#ifdef __cplusplus
extern "C" {
#endif

void MODULE_GET_INT(void* params, const char* name, int name_len, int* value);
void MODULE_GET_REAL(void* params, const char* name, int name_len, float* value);
void MODULE_GET_STRING(void* params, const char* name, int name_len, char* buffer, int buffer_len);
void MODULE_GET_REAL_ARRAY(void* params, const char* name, int name_len, float* first, const int* count);
void MODULE_GET_INT_ARRAY(void* params, const char* name, int name_len, int* first, const int* count);
void MODULE_PUT_REAL_ARRAY(void* results, const char* name, int name_len, const float* first, const int* count);
void MODULE_PUT_ND_REAL_ARRAY(void* results, const char* name, int name_len, const float* first,
                              const int* extents, const int* ndims);
void MODULE_PRINT(const char* text, int text_len);

#ifdef __cplusplus
}

// The entry of a command module: every module defines command_entry, which is
// exported under the host's literal name (see cmake/toolkit.cmake).
#ifdef TOOLKIT_ENTRY_PLACEHOLDER
extern "C" __attribute__((visibility("default"))) void command_entry(void* params, void* results) __asm__(
    TOOLKIT_ENTRY_PLACEHOLDER);
#endif

// Thin wrappers that pass a literal name with its length.
#include <cstring>
#include <string_view>
namespace host {
inline void get_int(void* p, std::string_view n, int* v) { MODULE_GET_INT(p, n.data(), int(n.size()), v); }
inline void get_real(void* p, std::string_view n, float* v) { MODULE_GET_REAL(p, n.data(), int(n.size()), v); }
inline void get_string(void* p, std::string_view n, char* buf, int len) {
  MODULE_GET_STRING(p, n.data(), int(n.size()), buf, len);
}
inline void get_real_array(void* p, std::string_view n, float* first, const int* count) {
  MODULE_GET_REAL_ARRAY(p, n.data(), int(n.size()), first, count);
}
inline void get_int_array(void* p, std::string_view n, int* first, const int* count) {
  MODULE_GET_INT_ARRAY(p, n.data(), int(n.size()), first, count);
}
inline void put_real_array(void* r, std::string_view n, const float* first, const int* count) {
  MODULE_PUT_REAL_ARRAY(r, n.data(), int(n.size()), first, count);
}
inline void put_nd_real_array(void* r, std::string_view n, const float* first, const int* extents, const int* ndims) {
  MODULE_PUT_ND_REAL_ARRAY(r, n.data(), int(n.size()), first, extents, ndims);
}
// One console line; the text is passed as is (a 255-character buffer may carry trailing blanks).
inline void print(std::string_view text) { MODULE_PRINT(text.data(), int(text.size())); }
}  // namespace host
#endif

#endif
