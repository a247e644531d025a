# Turns the sample manifest into a header holding it as an array of bytes, so
# that the reference editor and the sample's own test carry it without reading
# any file (under Wine a path would need translating). An array rather than
# one string literal: the manifest is longer than the 65,536 characters a
# compiler must accept in a literal.
# Run as: cmake -DINPUT=<json> -DOUTPUT=<header> -P embed_manifest.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line keeps the header readable.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n" lines "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${lines}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#pragma once\n"
  "#include <string_view>\n"
  "namespace vemo::editor {\n"
  "inline constexpr char sampleManifestBytes[${size}] = {\n${bytes}};\n"
  "inline constexpr std::string_view sampleManifestText{sampleManifestBytes, sizeof sampleManifestBytes};\n"
  "}  // namespace vemo::editor\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
