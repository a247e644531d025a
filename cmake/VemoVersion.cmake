# The one source of the program's version: project(VERSION) in the top-level
# CMakeLists.txt. Everything else is derived from it here:
#   VEMO_VERSION_TEXT   the version text ("4.6"), by the same rule as
#                       formatVersion: patch shown when patch or build is
#                       non-zero, build shown when non-zero
#   generated/vemo_version.h  the numbers and the text as macros, for the
#                       program (app/version.h), the tests' expected bytes and
#                       the Windows version resource (windres reads it too)
#   vemo_version_header an INTERFACE target that puts that header on the
#                       include path; it depends on nothing, so any layer may use it

set(VEMO_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(VEMO_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(VEMO_VERSION_PATCH 0)
set(VEMO_VERSION_BUILD 0)
if(NOT "${PROJECT_VERSION_PATCH}" STREQUAL "")
  set(VEMO_VERSION_PATCH ${PROJECT_VERSION_PATCH})
endif()
if(NOT "${PROJECT_VERSION_TWEAK}" STREQUAL "")
  set(VEMO_VERSION_BUILD ${PROJECT_VERSION_TWEAK})
endif()

set(VEMO_VERSION_TEXT "${VEMO_VERSION_MAJOR}.${VEMO_VERSION_MINOR}")
if(NOT VEMO_VERSION_PATCH EQUAL 0 OR NOT VEMO_VERSION_BUILD EQUAL 0)
  string(APPEND VEMO_VERSION_TEXT ".${VEMO_VERSION_PATCH}")
endif()
if(NOT VEMO_VERSION_BUILD EQUAL 0)
  string(APPEND VEMO_VERSION_TEXT ".${VEMO_VERSION_BUILD}")
endif()

set(VEMO_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vemo_version.h.in ${VEMO_GENERATED_DIR}/vemo_version.h @ONLY)
add_library(vemo_version_header INTERFACE)
target_include_directories(vemo_version_header INTERFACE ${VEMO_GENERATED_DIR})
