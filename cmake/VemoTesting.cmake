# vemo_add_gtest(NAME SOURCES... [POSIX...] [WIN32...] LIBS ...): one GoogleTest
# executable; POSIX and WIN32 name the sources of one platform only (a test
# only that platform has, or its half of a test), as vemo_platform_sources does.
# Natively each test case becomes its own CTest entry; in the Windows build the
# whole executable is one entry run under Wine (discovery would start Wine once
# per executable at build time for nothing).
include(GoogleTest)
function(vemo_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;POSIX;WIN32;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vemo_platform_sources(${name} POSIX ${ARG_POSIX} WIN32 ${ARG_WIN32})
  # The tests build their fixtures' texts with {fmt}, whatever they test.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main vemo_fmt vemo_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  endif()
endfunction()
