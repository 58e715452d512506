# Declaring modules.
#
#   toolkit_plugin(NAME ENTRY SOURCES... [LIBS lib...]
#                  SUMMARY "one line" FORMULA "f(t) = ..."
#                  PARAMS name unit meaning [name unit meaning ...] [VARIABLE] [CURVE]
#                  [MODEL source])
#   toolkit_command(NAME ENTRY SOURCES... [LIBS lib...])
#
# DIRECTORY dir puts the library elsewhere (test-only modules stay out of the
# module folder that users list).
#
# Each produces "NAME.so" (no "lib" prefix) in TOOLKIT_MODULE_DIR, exporting one
# symbol, ENTRY, spelt exactly as the host looks it up ("_KUBO_GAUSS@8").
#
# Linkers read "@" as a symbol version, so the entry is compiled and linked as
# a placeholder with "_" in place of "@" (the macro TOOLKIT_ENTRY_PLACEHOLDER
# holds it), every other symbol is made local by a version script, and
# export_rename then rewrites the name in the dynamic string table and
# rebuilds the SysV hash table.
#
#   toolkit_test(NAME SOURCES... [LIBS lib...] [NEEDS subsystem...])
#   toolkit_bench_sources(SOURCES...)
#
# A plug-in's facts (summary, formula, and per parameter its name, unit and
# meaning; "1" for a pure number, "data" for the data's own unit) are declared
# in that call, in the plug-in's own folder, and nowhere else: the build writes
# them into the one plug-in catalogue (relax/catalogue.h) that the host
# program, the tests, the fitter and the Python package read. VARIABLE marks a
# plug-in whose parameter count follows from its first parameters (the listed
# ones are the fixed head). CURVE gives a plug-in whose one source computes
# each point on its own (no state kept between calls) a curve entry as well:
# the same source is compiled a second time into the static library
# NAME_curve, its entry renamed and called in a loop over a time grid, and the
# catalogue row points at that loop (catalogue::Plugin::curve). The module
# still exports its one symbol; the curve reaches callers only through the
# catalogue, linked statically. MODEL names, for a plug-in whose exported
# entry rounds its intermediates to single precision (the original
# nineteen), a second source with the same formula computed in double and
# rounded once; it is made into a curve entry the same way, the catalogue's
# `model` (the fitter's model of the function, not the entry's bits). A
# plug-in with CURVE has its curve as its model.
#
# A test program runs under CTest, one process per test case, with
# TOOLKIT_MODULE_DIR compiled in; one that runs modules of other subsystems
# names them after NEEDS and is declared only when they are built
# (TOOLKIT_SUBSYSTEMS). Benchmark sources join the one benchmark program.
#
#   toolkit_write_file(PATH CONTENT)
#
# Writes a generated file only when its content changes, so that a second
# configure leaves its time stamp, and everything built from it, alone.

# The compile options of the curve entries' loops (see toolkit_plugin):
# vectorised at -O3 with "omp simd"; no errno and no trap semantics, which
# change no value but let the loop's selects and square roots vectorise.
set(TOOLKIT_CURVE_OPTIONS -O3 -fopenmp-simd -fno-math-errno -fno-trapping-math)

function(toolkit_write_file path content)
  file(WRITE "${path}.new" "${content}")
  file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.new")
endfunction()

# True in `out` when every subsystem named is built (TOOLKIT_BUILT_SUBSYSTEMS,
# the root CMakeLists.txt's reading of TOOLKIT_SUBSYSTEMS).
function(toolkit_subsystems_built out)
  set(${out} TRUE PARENT_SCOPE)
  foreach(s ${ARGN})
    if(NOT s IN_LIST TOOLKIT_BUILT_SUBSYSTEMS)
      set(${out} FALSE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(_toolkit_module kind name entry)
  cmake_parse_arguments(M "VARIABLE;CURVE" "DIRECTORY;SUMMARY;FORMULA;MODEL" "LIBS;PARAMS" ${ARGN})
  if(NOT M_DIRECTORY)
    set(M_DIRECTORY "${TOOLKIT_MODULE_DIR}")
  endif()
  string(REPLACE "@" "_" placeholder "${entry}")
  add_library(${name} MODULE ${M_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${M_DIRECTORY}"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${name} PRIVATE TOOLKIT_ENTRY_PLACEHOLDER="${placeholder}")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports")
  toolkit_write_file("${map}" "{ global: ${placeholder}; local: *; };\n")
  target_link_options(${name} PRIVATE -Wl,--hash-style=sysv "-Wl,--version-script=${map}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${map}")
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  add_dependencies(${name} export_rename)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND export_rename "$<TARGET_FILE:${name}>" "${placeholder}" "${entry}"
    COMMENT "Exporting ${entry} from ${name}.so" VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TOOLKIT_MODULES "${name}")
  set_property(TARGET ${name} PROPERTY TOOLKIT_DIRECTORY "${M_DIRECTORY}")
  set_property(TARGET ${name} PROPERTY TOOLKIT_KIND ${kind})
  set_property(TARGET ${name} PROPERTY TOOLKIT_ENTRY ${entry})
endfunction()

function(_toolkit_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# A curve entry: the point formula of `src` (a plug-in source defining
# relax_entry) in a loop over a time grid, as relax_curves::FUNCTION in the
# static library TARGET (see toolkit_plugin).
function(_toolkit_curve_library target function src libs)
  get_filename_component(src "${src}" ABSOLUTE)
  set(wrapper "${CMAKE_CURRENT_BINARY_DIR}/${target}_curve.cpp")
  # The loop is vectorised (-O3, and "omp simd" with -fopenmp-simd, which
  # needs no OpenMP run time) for the machine it runs on: on x86-64 one
  # copy per instruction set (AVX-512, AVX2, the baseline), chosen at load
  # time. The formulas use only operations that round alike in every one
  # (relax/common/vecmath.h; no contraction into fused multiply-adds), so
  # each copy gives the point formula's bits.
  file(WRITE "${wrapper}.new"
    "// Written by the build: ${function}, the point formula of ${src} in a loop.\n"
    "#include <cstdint>\n"
    "#define relax_entry static inline relax_point\n"
    "#include \"${src}\"\n"
    "#undef relax_entry\n"
    "namespace relax_curves {\n"
    "#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)\n"
    "__attribute__((target_clones(\"avx512f\", \"avx2\", \"default\")))\n"
    "#endif\n"
    "__attribute__((flatten))  // the point formula inlined whole, so that the loop vectorises\n"
    "void ${function}(const float* __restrict P, const float* __restrict t, float* __restrict out, std::int64_t n) {\n"
    "#pragma omp simd\n"
    "  for (std::int64_t i = 0; i < n; ++i) out[i] = relax_point(P, t + i);\n"
    "}\n"
    "}  // namespace relax_curves\n")
  file(COPY_FILE "${wrapper}.new" "${wrapper}" ONLY_IF_DIFFERENT)
  add_library(${target}_curve STATIC "${wrapper}")
  target_compile_options(${target}_curve PRIVATE ${TOOLKIT_CURVE_OPTIONS})
  target_include_directories(${target}_curve PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target}_curve PRIVATE ${libs})
  set_property(GLOBAL APPEND PROPERTY TOOLKIT_CURVE_LIBRARIES ${target}_curve)
  set_property(GLOBAL APPEND_STRING PROPERTY TOOLKIT_CATALOGUE_CURVES
    "void ${function}(const float* P, const float* t, float* out, std::int64_t n);\n")
endfunction()

function(toolkit_plugin name entry)
  _toolkit_module(plugin ${name} ${entry} ${ARGN})
  cmake_parse_arguments(M "VARIABLE;CURVE" "DIRECTORY;SUMMARY;FORMULA;MODEL" "LIBS;PARAMS" ${ARGN})
  if(M_DIRECTORY)
    return()  # test-only plug-ins stay out of the catalogue
  endif()
  if(NOT M_SUMMARY OR NOT M_FORMULA OR NOT M_PARAMS)
    message(FATAL_ERROR "toolkit_plugin(${name}): SUMMARY, FORMULA and PARAMS are required")
  endif()
  list(LENGTH M_PARAMS n)
  math(EXPR rest "${n} % 3")
  if(NOT rest EQUAL 0)
    message(FATAL_ERROR "toolkit_plugin(${name}): PARAMS must come in (name unit meaning) triples")
  endif()
  math(EXPR count "${n} / 3")
  math(EXPR last "${n} - 1")
  set(rows "")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET M_PARAMS ${i} p_name)
    list(GET M_PARAMS ${j} p_unit)
    list(GET M_PARAMS ${k} p_meaning)
    _toolkit_c_string(a "${p_name}")
    _toolkit_c_string(b "${p_unit}")
    _toolkit_c_string(c "${p_meaning}")
    string(APPEND rows "{${a}, ${b}, ${c}}, ")
  endforeach()
  _toolkit_c_string(s "${M_SUMMARY}")
  _toolkit_c_string(f "${M_FORMULA}")
  if(M_VARIABLE)
    set(variable true)
  else()
    set(variable false)
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY TOOLKIT_CATALOGUE_PARAMS
    "static constexpr Parameter params_${name}[] = {${rows}};\n")
  set(curve nullptr)
  set(model nullptr)
  if(M_CURVE)
    list(LENGTH M_UNPARSED_ARGUMENTS n_sources)
    if(NOT n_sources EQUAL 1)
      message(FATAL_ERROR "toolkit_plugin(${name}): CURVE needs the plug-in in one source")
    endif()
    _toolkit_curve_library(${name} ${name} "${M_UNPARSED_ARGUMENTS}" "${M_LIBS}")
    set(curve "&::relax_curves::${name}")
    set(model "${curve}")
  elseif(M_MODEL)
    _toolkit_curve_library(${name}_model ${name}_model "${M_MODEL}" "${M_LIBS}")
    set(model "&::relax_curves::${name}_model")
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY TOOLKIT_CATALOGUE_ROWS
    "{\"${name}\", \"${entry}\", ${s}, ${f}, params_${name}, ${variable}, ${curve}, ${model}},\n")
endfunction()

# Writes the catalogue of every plug-in declared so far (called once, after
# the plug-in folders).
function(toolkit_write_catalogue)
  get_property(params GLOBAL PROPERTY TOOLKIT_CATALOGUE_PARAMS)
  get_property(rows GLOBAL PROPERTY TOOLKIT_CATALOGUE_ROWS)
  if(rows)
    set(table "static constexpr Plugin kPlugins[] = {\n${rows}};\n")
  else()
    set(table "static constexpr std::span<const Plugin> kPlugins{};\n")  # no plug-in folder built
  endif()
  toolkit_write_file("${CMAKE_BINARY_DIR}/generated/plugin_catalogue.inc"
    "// Written by the build from each plug-in's declaration; do not edit.\n${params}\n${table}")
  # The curve entries' declarations (global scope, before the table).
  get_property(curves GLOBAL PROPERTY TOOLKIT_CATALOGUE_CURVES)
  toolkit_write_file("${CMAKE_BINARY_DIR}/generated/plugin_curves.inc"
    "// Written by the build from each plug-in's declaration; do not edit.\nnamespace relax_curves {\n${curves}}  // namespace relax_curves\n")
endfunction()

function(toolkit_command name entry)
  _toolkit_module(command ${name} ${entry} ${ARGN})
  target_link_libraries(${name} PRIVATE kelvradll)
endfunction()

function(toolkit_test name)
  cmake_parse_arguments(T "" "" "LIBS;NEEDS" ${ARGN})
  toolkit_subsystems_built(built ${T_NEEDS})
  if(NOT built)
    return()
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE TOOLKIT_MODULE_DIR="${TOOLKIT_MODULE_DIR}"
    TOOLKIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE runtime ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_dependencies(${name} toolkit_modules)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/scratch" PROPERTIES TIMEOUT 600)
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/scratch")
  set_property(GLOBAL APPEND PROPERTY TOOLKIT_TESTS ${name})
endfunction()

function(toolkit_bench_sources)
  foreach(src ${ARGN})
    get_filename_component(abs "${src}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY TOOLKIT_BENCH_SOURCES "${abs}")
  endforeach()
endfunction()

#   toolkit_fuzz(NAME SOURCES... [LIBS lib...] [RUNS n])
#
# A libFuzzer harness (a source defining LLVMFuzzerTestOneInput), built only
# when TOOLKIT_FUZZ is on (a clang build: scripts/fuzz.sh). Its seed corpus is
# the folder NAME_corpus beside the first source; scripts/fuzz.sh runs every
# harness from that corpus with a fixed seed for RUNS inputs (default
# 100000), so a run tries the same inputs on every machine, fast or slow.
# Pick RUNS so the harness takes about 15 s on one core of a current machine.
function(toolkit_fuzz name)
  if(NOT TOOLKIT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "RUNS" "LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 100000)
  endif()
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE TOOLKIT_MODULE_DIR="${TOOLKIT_MODULE_DIR}"
    TOOLKIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(${name} toolkit_modules)  # harnesses that load modules find them built
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  list(GET F_UNPARSED_ARGUMENTS 0 first)
  get_filename_component(first "${first}" ABSOLUTE)
  get_filename_component(dir "${first}" DIRECTORY)
  set_property(GLOBAL APPEND PROPERTY TOOLKIT_FUZZERS "${name}|${dir}/${name}_corpus|${F_RUNS}")
endfunction()
