# Checks the layering of the library at the level of #include lines: a file may include only
# headers of its own room and of the rooms below it (the order: rooms.cmake).
#
# The context record embeds the rooms' state structs: context/context.h may include a higher
# room's header when that header holds data only (types and constants, no function). A lower
# room that must reach a higher one gets a function pointer from above.
#
# Remaining exceptions are listed in the allow-list, one per line:
#   <file under src/> <included header>  <reason>
# Every entry needs a reason and must still be in use; at most five entries.
#
# Usage: cmake -DSRC_DIR=<src> -DALLOW_LIST=<file> -P check_layering.cmake

include(${CMAKE_CURRENT_LIST_DIR}/rooms.cmake)
set(MAX_ALLOWED 5)

if(NOT SRC_DIR OR NOT IS_DIRECTORY "${SRC_DIR}")
  message(FATAL_ERROR "layering: SRC_DIR is not a directory: '${SRC_DIR}'")
endif()

# ---- allow-list
set(allowed_keys)
set(problems)
if(ALLOW_LIST)
  file(STRINGS "${ALLOW_LIST}" allow_lines)
  foreach(line IN LISTS allow_lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t].*)$")
      list(APPEND problems "allow-list entry without a reason: ${line}")
      continue()
    endif()
    list(APPEND allowed_keys "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
  endforeach()
  list(LENGTH allowed_keys n_allowed)
  if(n_allowed GREATER MAX_ALLOWED)
    list(APPEND problems "the allow-list has ${n_allowed} entries, at most ${MAX_ALLOWED} are allowed")
  endif()
endif()
set(used_keys)

# True (in out_var) when the header declares no function: no line at file scope that names a
# function, whatever its return type.
function(header_is_data_only header out_var)
  file(STRINGS "${header}" decls ENCODING UTF-8 REGEX "^[A-Za-z_][A-Za-z0-9_:<>,* &]*[ *&]+[A-Za-z_][A-Za-z0-9_]*[ \t]*\\(")
  set(result TRUE)
  foreach(decl IN LISTS decls)
    if(decl MATCHES "^(typedef|static_assert|using|#)")
      continue()
    endif()
    set(result FALSE)
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SRC_DIR}" "${SRC_DIR}/*.h" "${SRC_DIR}/*.cpp" "${SRC_DIR}/*.c")
list(SORT files)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" room "${file}")
  list(FIND ROOMS "${room}" rank)
  if(rank LESS 0 OR file STREQUAL room)
    list(APPEND problems "${file}: not in a room of the declared order")
    continue()
  endif()
  file(STRINGS "${SRC_DIR}/${file}" includes ENCODING UTF-8 REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(inc IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${inc}")
    if(NOT header MATCHES "/")
      continue()  # the public header
    endif()
    string(REGEX MATCH "^[^/]+" target "${header}")
    list(FIND ROOMS "${target}" target_rank)
    if(target_rank LESS 0)
      list(APPEND problems "${file}: includes ${header}, which is in no room of the declared order")
      continue()
    endif()
    if(target_rank LESS_EQUAL rank)
      continue()
    endif()
    if(file STREQUAL "context/context.h" AND EXISTS "${SRC_DIR}/${header}")
      header_is_data_only("${SRC_DIR}/${header}" data_only)
      if(data_only)
        continue()
      endif()
      list(APPEND problems "${file}: includes ${header} (room ${target}), which declares functions (the context record may embed data-only state headers only)")
      continue()
    endif()
    list(FIND allowed_keys "${file}|${header}" allowed)
    if(allowed GREATER_EQUAL 0)
      list(APPEND used_keys "${file}|${header}")
      continue()
    endif()
    list(APPEND problems "${file}: room ${room} includes ${header} of the higher room ${target}")
  endforeach()
endforeach()

foreach(key IN LISTS allowed_keys)
  list(FIND used_keys "${key}" used)
  if(used LESS 0)
    string(REPLACE "|" " " entry "${key}")
    list(APPEND problems "allow-list entry no longer needed: ${entry}")
  endif()
endforeach()

if(problems)
  list(LENGTH problems n)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "layering: ${n} problem(s):\n  ${text}")
endif()
list(LENGTH files n_files)
message(STATUS "layering: ${n_files} files, every include goes to its own room or a lower one")
