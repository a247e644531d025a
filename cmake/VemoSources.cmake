# vemo_platform_sources(TARGET [COMMON files...] [POSIX files...] [WIN32 files...]):
# adds the portable sources of a target and those of the platform being built,
# so that a service with a POSIX and a Win32 half is listed in one place.
# Either platform's list may be empty, for a part that only one platform has.
function(vemo_platform_sources target)
  cmake_parse_arguments(ARG "" "" "COMMON;POSIX;WIN32" ${ARGN})
  if(WIN32)
    set(sources ${ARG_COMMON} ${ARG_WIN32})
  else()
    set(sources ${ARG_COMMON} ${ARG_POSIX})
  endif()
  if(sources)
    target_sources(${target} PRIVATE ${sources})
  endif()
endfunction()
