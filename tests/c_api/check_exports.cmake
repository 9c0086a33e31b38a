# Fails unless every symbol the shared library defines for the dynamic linker is a QB_ or QBX_
# name, and the public entry points are among them.
# Usage: cmake -DNM=<nm> -DLIB=<libxquembra.so> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
set(foreign "")
foreach(line ${lines})
  string(REGEX MATCH "[^ ]+$" name "${line}")
  if(name STREQUAL "")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  if(NOT name MATCHES "^QBX?_")
    list(APPEND foreign "${name}")
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "symbols exported besides QB_/QBX_: ${foreign}")
endif()
foreach(required QBX_new QBX_new_puts QBX_free QB_new QB_free QBX_set_int_param QB_load_param_file
                 QBX_init_problem QBX_init_problem64 QBX_lsq_init_problem QBX_lsq_init_problem64 QBX_solve
                 QBX_set_func_callback QBX_set_grad_callback QBX_set_hess_callback QBX_set_puts_callback
                 QBX_set_feastols QBX_set_linearvars QBX_set_honorbnds QBX_chgvarbnds QBX_restart
                 QBX_get_hessian_values QBX_getConStatus)
  if(NOT listing MATCHES "[ \t]${required}\n")
    message(FATAL_ERROR "${required} is not exported")
  endif()
endforeach()
message(STATUS "${count} exported symbols, all QB_/QBX_")
