# Project-wide build settings and helper functions.
#
#   veskar_target_defaults(<target>)    warnings, the project's include root
#   veskar_add_gtest(<name> SOURCES ... LIBS ... [SERIAL] [LABELS ...] [TIMEOUT s])
#                                       a GoogleTest program registered with CTest; under the cross
#                                       build its cases run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
#                                       SERIAL: the cases share a system-wide name (a pipe, a mutex)
#                                       and must not run at the same time as other SERIAL tests.
#                                       ALONE: the cases measure real time (audio heard in step) and run
#                                       with nothing else beside them (label `alone`: make test runs
#                                       them after the other suites, one preset at a time).
#                                       The test's own code is compiled for debugging (-Og) in every
#                                       configuration: the code under test keeps its configuration's
#                                       optimisation through the libraries, and test files compile in
#                                       about half the time.

include(GoogleTest)

if(WIN32)
  set(VESKAR_PLATFORM win32)
else()
  set(VESKAR_PLATFORM posix)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

if(WIN32)
  # Header-only; the bootstrap copies it next to the other cross-built dependencies.
  add_library(veskar_json INTERFACE)
  target_include_directories(veskar_json SYSTEM INTERFACE "${VESKAR_MINGW_DEPS}/include")
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(veskar_json INTERFACE)
  target_link_libraries(veskar_json INTERFACE nlohmann_json::nlohmann_json)
endif()

set(VESKAR_WARNINGS -Wall -Wextra)
if(VESKAR_WERROR)
  list(APPEND VESKAR_WARNINGS -Werror)
endif()
if(VESKAR_THREAD_SAFETY AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND VESKAR_WARNINGS -Wthread-safety -Werror=thread-safety)
endif()

function(veskar_target_defaults target)
  target_compile_options(${target} PRIVATE ${VESKAR_WARNINGS})
  if(WIN32)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  endif()
endfunction()

#   veskar_test_code(<target>)          code only the tests run (a helper library, a program a test
#                                       starts) compiles as the test programs do, for debugging (-Og).
function(veskar_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Og>)
endfunction()

# GoogleTest and GoogleMock cost every test file about as much to parse as the file's own code, so one
# program built here precompiles both once and every test program reuses that header. It is compiled as
# a test program is (an executable, the same warnings and -Og): the compilers refuse, or quietly ignore,
# a precompiled header whose code model or language options differ from the file's. -pthread defines a
# macro the C library's headers test, and the GUI libraries' flags bring it to some test programs only:
# all of them, and the header, take it so that the one header fits every one.
function(_veskar_test_flags target)
  veskar_test_code(${target})
  if(NOT WIN32)
    target_compile_options(${target} PRIVATE -pthread)
  endif()
endfunction()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/veskar_gtest_pch.cpp" CONTENT "// Carries the tests' precompiled header.\n")
add_executable(veskar_gtest_pch EXCLUDE_FROM_ALL "${CMAKE_BINARY_DIR}/veskar_gtest_pch.cpp")
veskar_target_defaults(veskar_gtest_pch)
_veskar_test_flags(veskar_gtest_pch)
target_link_libraries(veskar_gtest_pch PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
target_precompile_headers(veskar_gtest_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>"
                          "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")

#   veskar_test_program(<target>)       a GoogleTest program made without veskar_add_gtest compiles as
#                                       theirs do: -Og and the shared precompiled header.
function(veskar_test_program target)
  _veskar_test_flags(${target})
  target_precompile_headers(${target} REUSE_FROM veskar_gtest_pch)
endfunction()

function(veskar_add_gtest name)
  cmake_parse_arguments(ARG "SERIAL;ALONE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  veskar_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  veskar_test_program(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND props RESOURCE_LOCK veskar_system_names)
  endif()
  if(ARG_ALONE)
    list(APPEND props RUN_SERIAL TRUE)
    list(APPEND ARG_LABELS alone)
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # Discovery runs the program; under the cross build that needs Wine, so it waits for test time.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

#   veskar_add_fuzzer(<name> SOURCES ... LIBS ... [ARGS ...])
#                                       a libFuzzer target (only with VESKAR_FUZZ, clang). CTest runs it
#                                       for a bounded number of inputs from an empty corpus, so every
#                                       test run also fuzzes a little. ARGS go to that run (a
#                                       larger -max_len, a seed corpus folder).
function(veskar_add_fuzzer name)
  if(NOT VESKAR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  veskar_target_defaults(fuzz_${name})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  add_test(NAME fuzz.${name} COMMAND fuzz_${name} -runs=100000 -max_total_time=20 -rss_limit_mb=2048
                                     "-artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}-" ${ARG_ARGS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()

#   veskar_add_bench(<name> SOURCES ... LIBS ...)
#                                       a benchmark program bench_<name>; `make bench` runs every one
#                                       (natively, and the Windows builds under Wine). Not a test.
#                                       Without VESKAR_BENCH it is built only when asked for by name.
function(veskar_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(VESKAR_BENCH)
    add_executable(bench_${name} ${ARG_SOURCES})
  else()
    add_executable(bench_${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  endif()
  veskar_target_defaults(bench_${name})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} Threads::Threads)
endfunction()
