# Run by ctest as it starts (a TEST_INCLUDE_FILES script): adds one test
# per test that each program lists under its filter, run inside Debian 13
# by in-system.sh. Given IN_SYSTEM, SOURCE_DIR, BINARY_DIR and SUITES
# ("program|filter|processors" each).
foreach(suite IN LISTS SUITES)
  string(REPLACE "|" ";" fields "${suite}")
  list(GET fields 0 program)
  list(GET fields 1 filter)
  list(GET fields 2 processors)
  if(NOT EXISTS "${program}")
    # Not built yet: nothing to list, as gtest_discover_tests has it.
    continue()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests "--gtest_filter=${filter}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(WARNING "${program} could not list its tests (${status})")
    # A test that fails stands for them, so the gap shows.
    add_test("Debian13.ListingFailed.${program}" /bin/false)
    continue()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(group "")
  foreach(line IN LISTS lines)
    # Parameter comments go: "  Name/param  # GetParam() = ...".
    string(REGEX REPLACE "  #.*" "" line "${line}")
    if(line MATCHES "^([^ ].*\\.)$")
      set(group "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  (.+)$" AND NOT group STREQUAL "")
      set(name "${group}${CMAKE_MATCH_1}")
      add_test("Debian13.${name}" bash "${IN_SYSTEM}" trixie "${SOURCE_DIR}" "${BINARY_DIR}" --
        "${program}" "--gtest_filter=${name}" --gtest_brief=1)
      set_tests_properties("Debian13.${name}" PROPERTIES LABELS "debian13" PROCESSORS ${processors} TIMEOUT 300
        FIXTURES_REQUIRED debian13 SKIP_REGULAR_EXPRESSION "^skipped: ")
    endif()
  endforeach()
endforeach()
