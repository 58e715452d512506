# Writes OUT, a header naming the commit the build is made from, at every
# build, and replaces it only when the text changes (nothing recompiles
# otherwise). Outside a git checkout the commit is "unknown".
#   cmake -DSOURCE_DIR=... -DOUT=... -P write_version.cmake
set(commit "unknown")
set(state "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse HEAD
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0)
    set(commit "${head}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT changes STREQUAL "")
      set(state " with uncommitted changes")
    endif()
  endif()
endif()
set(text "// Written by the build (tools/write_version.cmake); do not edit.\n#define KELVRA_COMMIT \"${commit}${state}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
