# Fails unless every return code the library's sources hand back has a named QB_RC_ constant
# in the public header, and every QB_RC_ name the sources use is defined there.
#
# A code counts as handed back when a literal from -100 to -699 follows `return`, an
# assignment to a return code or status (`returnCode =`, `code =`, `rc =`, `status =`), a
# `case` label of the exit-message table, or the code argument of failCall/jumpBack.
# Comparisons (range tests such as `code >= -299`) are not return codes and are not read.
#
# Usage: cmake -DHEADER=<include/xquembra.h> -DSRC_DIR=<src> -P check_return_codes.cmake
file(READ ${HEADER} header)
string(REGEX MATCHALL "#define[ \t]+QB_RC_[A-Z0-9_]+[ \t]+\\(?-?[0-9]+\\)?" defines "${header}")
set(defined_codes "")
set(defined_names "")
foreach(d ${defines})
  string(REGEX REPLACE "#define[ \t]+(QB_RC_[A-Z0-9_]+)[ \t]+\\(?(-?[0-9]+)\\)?" "\\1;\\2" pair "${d}")
  list(GET pair 0 name)
  list(GET pair 1 value)
  list(APPEND defined_names ${name})
  list(APPEND defined_codes ${value})
endforeach()
list(LENGTH defined_codes num_defined)
if(num_defined LESS 30)
  message(FATAL_ERROR "found only ${num_defined} QB_RC_ constants in ${HEADER}")
endif()

file(GLOB_RECURSE sources ${SRC_DIR}/*.cpp ${SRC_DIR}/*.c ${SRC_DIR}/*.h)
set(problems "")
set(num_sites 0)
foreach(f ${sources})
  file(READ ${f} text)
  # Drop string literals and line comments so that message texts and remarks are not read.
  string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL
    "(return|returnCode[ \t]*=|[cC]ode[ \t]*=|rc[ \t]*=|status[ \t]*=|case|failCall\\([^,()]+,|jumpBack\\([^,()]+,)[ \t]*\\(?-[1-6][0-9][0-9][^0-9.eE]"
    sites "${text}")
  file(RELATIVE_PATH rel ${SRC_DIR} ${f})
  foreach(site ${sites})
    math(EXPR num_sites "${num_sites} + 1")
    string(REGEX MATCH "-[1-6][0-9][0-9]" code "${site}")
    list(FIND defined_codes ${code} at)
    if(at EQUAL -1)
      list(APPEND problems "code ${code} in src/${rel} has no QB_RC_ constant")
    endif()
  endforeach()
  string(REGEX MATCHALL "QB_RC_[A-Z0-9_]+" names "${text}")
  foreach(name ${names})
    list(FIND defined_names ${name} at)
    if(at EQUAL -1)
      list(APPEND problems "${name} in src/${rel} is not defined in the header")
    endif()
  endforeach()
endforeach()
if(num_sites LESS 10)
  message(FATAL_ERROR "found only ${num_sites} return-code sites under ${SRC_DIR}: the scan is broken")
endif()
if(problems)
  list(REMOVE_DUPLICATES problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "return codes missing from the public header:\n  ${text}")
endif()
message(STATUS "${num_sites} return-code sites, every code named in the header")
