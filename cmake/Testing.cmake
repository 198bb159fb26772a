# How every test of the project is declared, so that each carries the whole
# environment it needs: `ctest --test-dir <build>` then runs a test exactly as
# scripts/test does, whoever starts it.
#
#   snaprook_gtest(<target> [ENVIRONMENT <VAR=value>...] [PROPERTIES <prop> <value>...])
#       the GoogleTest cases of <target>, found when ctest runs
#   snaprook_test_environment(<test> [<VAR=value>...])
#       the environment of a test made with add_test

# Under the sanitizers: stop at the first finding, with a stack, and the
# suppressions for reports inside system libraries (tests/*.supp).
set(SNAPROOK_TEST_ENVIRONMENT "")
if(SNAPROOK_SANITIZE)
  list(APPEND SNAPROOK_TEST_ENVIRONMENT
    "ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:suppressions=${PROJECT_SOURCE_DIR}/tests/asan.supp"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
endif()

function(snaprook_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ENVIRONMENT;PROPERTIES")
  set(environment ${SNAPROOK_TEST_ENVIRONMENT} ${arg_ENVIRONMENT})
  set(properties ${arg_PROPERTIES})
  if(environment)
    # GoogleTest's discovery expands the properties several times on their
    # way to the discovered tests, and each expansion takes escaping off a
    # separator: with eight backslashes the entries arrive as one list
    # (checked in the generated *_tests.cmake files).
    list(JOIN environment "\\\\\\\\\\\\\\\\;" joined)
    list(APPEND properties ENVIRONMENT "${joined}")
  endif()
  # Listing the cases runs the test binary; a sanitizer build on a loaded
  # machine can take longer than the default 5 s for that. Parameterised
  # cases are named by their suites' name generators, never by the printed
  # parameter (bytes and pointers that change from build to build).
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${properties})
endfunction()

function(snaprook_test_environment test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${SNAPROOK_TEST_ENVIRONMENT} ${ARGN})
endfunction()
