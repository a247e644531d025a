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

# vemo_embed_sample_manifest(DIR): a rule that writes samples/mcp_manifest.json
# into DIR/sample_manifest.h as an array of bytes (cmake/embed_manifest.cmake),
# again whenever the sample changes. The reference editor and the sample's own
# test each carry it this way, so that neither reads a file at run time.
function(vemo_embed_sample_manifest dir)
  set(sample ${PROJECT_SOURCE_DIR}/samples/mcp_manifest.json)
  add_custom_command(
    OUTPUT ${dir}/sample_manifest.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${sample} -DOUTPUT=${dir}/sample_manifest.h
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_manifest.cmake
    DEPENDS ${sample} ${PROJECT_SOURCE_DIR}/cmake/embed_manifest.cmake
    COMMENT "Embedding the sample manifest in ${dir}"
    VERBATIM)
endfunction()
