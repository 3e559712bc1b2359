# Configures the project in a scratch folder as if the front end's packages were missing (npm
# not found): without the placeholder option the configure must stop with a message naming the
# way out; with it the configure must pass.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P configure_without_ui.cmake
foreach(run refused placeholder)
  set(dir "${WORK_DIR}/${run}")
  file(REMOVE_RECURSE "${dir}")
  set(extra)
  if(run STREQUAL "placeholder")
    set(extra -DKELO_PLACEHOLDER_PAGE=ON)
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G Ninja -DCMAKE_BUILD_TYPE=Release
            -DKELO_BUILD_TESTS=OFF -DKELO_BUILD_BENCHMARKS=OFF -DNPM_PROGRAM=${dir}/no-npm ${extra}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 240)
  if(run STREQUAL "refused")
    if(status EQUAL 0)
      message(FATAL_ERROR "configured without the front end and without asking for the placeholder:\n${out}")
    endif()
    string(FIND "${err}" "-DKELO_PLACEHOLDER_PAGE=ON" named)
    if(named EQUAL -1)
      message(FATAL_ERROR "the failure does not name the placeholder option:\n${err}")
    endif()
  else()
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "the placeholder build did not configure (${status}):\n${err}")
    endif()
    string(FIND "${out}" "placeholder page" named)
    if(named EQUAL -1)
      message(FATAL_ERROR "the placeholder build does not say what it shows:\n${out}")
    endif()
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
