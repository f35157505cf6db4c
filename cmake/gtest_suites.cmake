# Run after the test executable links (cmake -P): lists its GoogleTest cases and writes a CTest
# file with one test per suite (the suite's cases run in one process, `--gtest_filter=Suite.*`).
# A sanitized test process costs a noticeable moment to start and end, so one per case would
# spend more on starting than on testing.
# Variables: TEST_EXECUTABLE, CTEST_FILE, TIMEOUT.
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot (then, for typed suites, a comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND content
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
file(WRITE ${CTEST_FILE} "${content}")
