# The programs a POSIX release ships, as `cmake --install` puts them and as
# the MCP Bundle holds them, against the glibc they were linked for (see
# cmake/VemoShipping.cmake): no glibc symbol version newer than FLOOR, no
# private glibc symbol, no C++ run-time (libstdc++ or its GLIBCXX / CXXABI
# versions). Then each runs once on that glibc itself, through the sysroot's
# dynamic loader. Run as (the test shipped_programs does):
#   cmake -DBUILD=<build folder> -DBUNDLE=<.mcpb> -DWORK=<scratch folder> -DOBJDUMP=<objdump>
#         -DSYSROOT=<VEMO_GLIBC_SYSROOT> -DARCH=<multiarch triplet> -DFLOOR=<x.y> -DVERSION_TEXT=<a.b>
#         -P check_shipped.cmake
cmake_minimum_required(VERSION 3.25)
set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
  message(SEND_ERROR "${text}")
endmacro()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bundle")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/installed" OUTPUT_QUIET
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} failed: ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${BUNDLE}" WORKING_DIRECTORY "${WORK}/bundle"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${BUNDLE}: ${status}")
endif()

set(programs "installed/vemo-mcp" "installed/vemo" "bundle/server/vemo-mcp")
foreach(program IN LISTS programs)
  set(file "${WORK}/${program}")
  if(NOT EXISTS "${file}")
    fail("${program}: missing")
    continue()
  endif()
  execute_process(COMMAND "${OBJDUMP}" -T -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${program}: ${OBJDUMP} failed")
    continue()
  endif()
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${dump}")
  list(REMOVE_DUPLICATES versions)
  list(TRANSFORM versions REPLACE "^GLIBC_" "")
  list(SORT versions COMPARE NATURAL)
  set(newest "none")
  if(versions)
    list(GET versions -1 newest)
  endif()
  foreach(version IN LISTS versions)
    if(version VERSION_GREATER FLOOR)
      string(REGEX MATCHALL "[^\n]*GLIBC_${version}[^\n]*" uses "${dump}")
      list(JOIN uses "\n  " uses)
      fail("${program} needs GLIBC_${version}, newer than the floor ${FLOOR}:\n  ${uses}")
    endif()
  endforeach()
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
  list(TRANSFORM needed REPLACE "NEEDED +" "")
  foreach(forbidden "GLIBC_PRIVATE" "GLIBCXX_" "CXXABI_" "libstdc\\+\\+")
    string(REGEX MATCH "[^\n]*${forbidden}[^\n]*" use "${dump}")
    if(use)
      fail("${program} needs the C++ run-time or a private glibc symbol: ${use}")
    endif()
  endforeach()
  message(STATUS "${program}: GLIBC_${newest} at most; needs ${needed}")
endforeach()

# On the floor's own glibc: the loader of the sysroot with its libraries only.
file(GLOB loader "${SYSROOT}/lib/${ARCH}/ld-${FLOOR}.so")
if(NOT loader)
  message(FATAL_ERROR "no dynamic loader ld-${FLOOR}.so in ${SYSROOT}/lib/${ARCH}")
endif()
set(on_floor "${loader}" --library-path "${SYSROOT}/lib/${ARCH}")
foreach(bridge "installed/vemo-mcp" "bundle/server/vemo-mcp")
  execute_process(COMMAND ${on_floor} "${WORK}/${bridge}" --version OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "vemo-mcp ${VERSION_TEXT}\n")
    fail("${bridge} --version on glibc ${FLOOR}: status ${status}, out '${out}', err '${err}'")
  endif()
endforeach()
execute_process(COMMAND ${on_floor} "${WORK}/installed/vemo" --write-mcp-manifest "${WORK}/mcp_manifest.json"
                ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/mcp_manifest.json")
  fail("installed/vemo --write-mcp-manifest on glibc ${FLOOR}: status ${status}, err '${err}'")
endif()

if(failures)
  message(FATAL_ERROR "the shipped programs do not hold to glibc ${FLOOR} without a C++ run-time")
endif()
message(STATUS "installed and bundled programs: glibc ${FLOOR} or newer, no C++ run-time; run on glibc ${FLOOR}")
