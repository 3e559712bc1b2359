# Runs one test case through ctest, as the build's own test list has it, and expects ctest to read
# it as failed: a case that quotes a skipped child's output in its failure must not read as a
# skip (ctest takes "[  SKIPPED ]" anywhere in a GoogleTest case's output for that case's skip).
# The case runs with KELO_STEP_SKIP_PROBE set, which it needs to do anything.
#   cmake -DCTEST=... -DTEST_DIR=... -DCASE=... -P child_skip_fails.cmake
set(ENV{KELO_STEP_SKIP_PROBE} 1)
string(REPLACE "." "\\." pattern "${CASE}")
execute_process(
  COMMAND "${CTEST}" --test-dir "${TEST_DIR}" -R "^${pattern}$" --output-on-failure --timeout 300
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 360)
# This script's own message quotes ctest's output with the skip marker in lower case, so that no
# reader of this test's output takes it for a skip either.
string(REPLACE "SKIPPED" "skipped" quoted "${out}${err}")
string(FIND "${out}" "***Failed" failed)
if(status EQUAL 0 OR failed EQUAL -1)
  message(FATAL_ERROR "ctest did not read ${CASE} as failed (status ${status}):\n${quoted}")
endif()
# The child's skip, quoted: without it the case failed for another reason and shows nothing here.
string(FIND "${out}" "| [  skipped ]" shown)
if(shown EQUAL -1)
  message(FATAL_ERROR "${CASE} failed without quoting a child's skip:\n${quoted}")
endif()
