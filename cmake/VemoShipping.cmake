# The two programs users get, vemo-mcp and the reference editor vemo: how a
# POSIX release links them and where `cmake --install` puts them.
#
# Installed side by side in the prefix itself, since the bridge starts the
# editor it finds beside itself: with the default prefix that is
# /opt/vemora/vemo-mcp, the path the README's host entries name.
#
# A POSIX release links the C++ run-time in ({fmt} and spdlog are header-only
# there, see VemoDeps), so start-up loads only the C library and the few
# system libraries every glibc system has, as a C program does. glibc stays
# shared: a copy linked in would bind the programs to the LGPL's relinking
# terms and to the build machine's gconv and NSS modules.
#
# VEMO_GLIBC_SYSROOT names an older glibc's libraries (Debian 11's, made by
# scripts/glibc_sysroot.sh) to link against, so that the programs run on that
# glibc or any newer one: the compiler and its headers stay the build
# machine's, only the link changes. The link then fails on any symbol the
# older glibc lacks, apart from the two that glibc_floor_posix.cpp supplies,
# and the C++ run-time's unwinder comes from the system's libgcc_s.so.1 (part
# of every glibc system): the static one calls _dl_find_object, which is glibc
# 2.35's. The test shipped_programs holds the installed and the bundled
# programs to that floor.

if(NOT WIN32 AND CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/vemora CACHE PATH "Where cmake --install puts vemo-mcp and vemo" FORCE)
endif()

set(VEMO_GLIBC_SYSROOT "" CACHE PATH
    "An older glibc's files (scripts/glibc_sysroot.sh) to link the shipped programs against (POSIX Release only)")
set(VEMO_GLIBC_FLOOR "")
if(VEMO_GLIBC_SYSROOT AND NOT WIN32)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "VEMO_GLIBC_SYSROOT needs CMAKE_BUILD_TYPE=Release: other builds link the system's "
                        "shared {fmt}, spdlog and C++ run-time, which need the build machine's glibc.")
  endif()
  set(vemo_sysroot_lib ${VEMO_GLIBC_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  set(vemo_sysroot_usr_lib ${VEMO_GLIBC_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  # glibc before 2.34 names its library file after its version.
  file(GLOB vemo_sysroot_libc RELATIVE ${vemo_sysroot_lib} ${vemo_sysroot_lib}/libc-*.so)
  if(NOT vemo_sysroot_libc MATCHES "^libc-([0-9]+\\.[0-9]+)\\.so$" OR NOT EXISTS ${vemo_sysroot_usr_lib}/libc.so
     OR NOT EXISTS ${vemo_sysroot_lib}/libgcc_s.so.1)
    message(FATAL_ERROR "VEMO_GLIBC_SYSROOT=${VEMO_GLIBC_SYSROOT} holds no glibc older than 2.34 with its "
                        "development files and libgcc_s.so.1 for ${CMAKE_LIBRARY_ARCHITECTURE}; "
                        "make one with scripts/glibc_sysroot.sh.")
  endif()
  set(VEMO_GLIBC_FLOOR ${CMAKE_MATCH_1})
  message(STATUS "Shipped programs link against glibc ${VEMO_GLIBC_FLOOR} in ${VEMO_GLIBC_SYSROOT}")
  add_library(vemo_glibc_floor OBJECT ${PROJECT_SOURCE_DIR}/src/platform/glibc_floor_posix.cpp)
  target_link_libraries(vemo_glibc_floor PRIVATE vemo_options)
endif()

# vemo_shipped_program(TARGET): links TARGET as above and installs it.
function(vemo_shipped_program target)
  install(TARGETS ${target} RUNTIME DESTINATION .)
  if(WIN32 OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++)
  if(NOT VEMO_GLIBC_FLOOR)
    target_link_options(${target} PRIVATE -static-libgcc)
    return()
  endif()
  # -B: the start files (crt1.o and the like) come from the sysroot too; the
  # compiler's own start files and libraries are found after it as usual.
  # -pthread: the older glibc keeps the threads in libpthread.so.0.
  target_link_options(${target} PRIVATE --sysroot=${VEMO_GLIBC_SYSROOT} -B${vemo_sysroot_usr_lib}/ -pthread
                      -L${vemo_sysroot_lib} -L${vemo_sysroot_usr_lib})
  target_link_libraries(${target} PRIVATE vemo_glibc_floor)
endfunction()
