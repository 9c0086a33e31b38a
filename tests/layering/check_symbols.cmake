# Checks the layering at link level: no object file of a room refers to a function or variable
# that only a higher room defines (a declaration in a lower room's header, or in the public
# header, cannot hide such a call from the include check). The order of the rooms: rooms.cmake.
#
# Usage: cmake -DNM=<nm> -DOBJECTS=<object files separated by |> -DWORK=<scratch file>
#              -P check_symbols.cmake

include(${CMAKE_CURRENT_LIST_DIR}/rooms.cmake)

string(REPLACE "|" ";" objects "${OBJECTS}")
if(NOT objects)
  message(FATAL_ERROR "layering: no object files given")
endif()

execute_process(COMMAND "${NM}" -A -g ${objects} OUTPUT_FILE "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "layering: ${NM} failed (${rc})")
endif()
file(STRINGS "${WORK}" lines)
file(REMOVE "${WORK}")

# Room of every object file, and the room that defines every global symbol.
set(refs)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(.*/src/([^/]+)/[^:]*\\.o):[0-9a-fA-F ]+ ([A-Za-z]) ([A-Za-z0-9_]+)$")
    continue()
  endif()
  set(obj "${CMAKE_MATCH_1}")
  set(room "${CMAKE_MATCH_2}")
  set(kind "${CMAKE_MATCH_3}")
  set(sym "${CMAKE_MATCH_4}")
  if(kind STREQUAL "U")
    list(APPEND refs "${room}|${sym}|${obj}")
  elseif(NOT DEFINED "DEF_${sym}")
    set("DEF_${sym}" "${room}")
  endif()
endforeach()

set(problems)
foreach(ref IN LISTS refs)
  string(REPLACE "|" ";" parts "${ref}")
  list(GET parts 0 room)
  list(GET parts 1 sym)
  list(GET parts 2 obj)
  if(NOT DEFINED "DEF_${sym}")
    continue()  # a dependency's symbol
  endif()
  set(target "${DEF_${sym}}")
  list(FIND ROOMS "${room}" rank)
  list(FIND ROOMS "${target}" target_rank)
  if(rank LESS 0)
    list(APPEND problems "${obj}: not in a room of the declared order")
  elseif(target_rank GREATER rank)
    get_filename_component(name "${obj}" NAME)
    list(APPEND problems "${room}/${name} refers to ${sym}, defined in the higher room ${target}")
  endif()
endforeach()

if(problems)
  list(REMOVE_DUPLICATES problems)
  list(LENGTH problems n)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "layering: ${n} reference(s) to a higher room:\n  ${text}")
endif()
list(LENGTH objects n_objects)
message(STATUS "layering: ${n_objects} object files, no reference to a higher room")
