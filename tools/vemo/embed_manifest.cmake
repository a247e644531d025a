# Turns the sample manifest into a header holding it as one raw string
# literal, so the editor carries its manifest without reading any file.
# Run as: cmake -DINPUT=<json> -DOUTPUT=<header> -P embed_manifest.cmake
file(READ "${INPUT}" text)
set(delimiter "vemo_manifest")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#pragma once\n"
  "#include <string_view>\n"
  "namespace vemo::editor {\n"
  "inline constexpr std::string_view sampleManifestText = R\"${delimiter}(${text})${delimiter}\";\n"
  "}  // namespace vemo::editor\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
