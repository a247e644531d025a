# Writes an MCP Bundle's manifest.json from mcpb_manifest.json.in, taking the
# tool list from the editor's reference manifest so that the bundle never
# announces a tool the editor does not have (hosts show the list before the
# server first runs). Run as:
#   cmake -DREFERENCE=<mcp_manifest.json> -DTEMPLATE=<json.in> -DOUTPUT=<manifest.json>
#         -DVERSION=<a.b.c> -DPLATFORM=<win32|linux> -DENTRY_POINT=<path in the bundle>
#         [-DVEMO_FOLDER=<the default VEMO folder, Linux>] -P mcpb_manifest.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${REFERENCE}" reference)

# Every tool of every profile, once, in the order the profiles first name it;
# only its name and description, all that the bundle format takes.
set(tools "[]")
set(seen "")
string(JSON profile_count LENGTH "${reference}" profiles)
math(EXPR last_profile "${profile_count} - 1")
foreach(p RANGE ${last_profile})
  string(JSON tool_count LENGTH "${reference}" profiles ${p} tools)
  if(tool_count EQUAL 0)
    continue()
  endif()
  math(EXPR last_tool "${tool_count} - 1")
  foreach(t RANGE ${last_tool})
    string(JSON name GET "${reference}" profiles ${p} tools ${t} name)
    if(name IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${name}")
    # Removing the other members keeps the description in its JSON form,
    # escapes included.
    string(JSON tool GET "${reference}" profiles ${p} tools ${t})
    string(JSON member_count LENGTH "${tool}")
    set(others "")
    math(EXPR last_member "${member_count} - 1")
    foreach(m RANGE ${last_member})
      string(JSON member MEMBER "${tool}" ${m})
      if(NOT member STREQUAL "name" AND NOT member STREQUAL "description")
        list(APPEND others "${member}")
      endif()
    endforeach()
    foreach(member IN LISTS others)
      string(JSON tool REMOVE "${tool}" "${member}")
    endforeach()
    string(JSON index LENGTH "${tools}")
    string(JSON tools SET "${tools}" ${index} "${tool}")
  endforeach()
endforeach()
if(seen STREQUAL "")
  message(FATAL_ERROR "${REFERENCE} names no tools")
endif()

set(bundle_version "${VERSION}")
set(entry_point "${ENTRY_POINT}")
set(platform "${PLATFORM}")
# The command in the platform's own form: a host passes it to the system as it
# is, with only ${__dirname} replaced.
set(command_tail "/${ENTRY_POINT}")
set(server_env "")
set(editor_setting "")
if(PLATFORM STREQUAL "win32")
  string(REPLACE "/" "\\\\" command_tail "${command_tail}")  # one backslash, escaped for JSON
  set(editor_lookup "through its App Paths entry, which VEMO's installer makes")
else()
  # The bridge looks for the editor beside itself, then on PATH. A host's
  # PATH is the desktop session's, so the bundle names one: the user's VEMO
  # folder (by default where `cmake --install` puts VEMO) before the system's.
  set(system_path "/usr/local/bin:/usr/bin:/bin")
  set(system_folders "/usr/local/bin, /usr/bin or /bin")
  set(editor_lookup "as vemo in the folder set as VEMO's folder (${VEMO_FOLDER} unless changed), or else in ${system_folders}")
  set(server_env ",\n      \"env\": {\n        \"PATH\": \"\${user_config.vemo_folder}:${system_path}\"\n      }")
  set(editor_setting ",
    \"vemo_folder\": {
      \"type\": \"directory\",
      \"title\": \"VEMO's folder\",
      \"description\": \"The folder that holds VEMO's program, vemo. vemo-mcp looks for it there first, then in ${system_folders}.\",
      \"default\": \"${VEMO_FOLDER}\",
      \"required\": false
    }")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
# A manifest the build wrote must at least be JSON; the bundle's own rules are
# checked by the format's validator in CI.
file(READ "${OUTPUT}" written)
string(JSON ignored ERROR_VARIABLE error TYPE "${written}")
if(error)
  message(FATAL_ERROR "${OUTPUT} is not JSON: ${error}")
endif()
