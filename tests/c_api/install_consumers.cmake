# Installs the build into a fresh prefix, then builds and runs a C host there twice: with the
# flags pkg-config gives and through find_package(xquembra).
#   -DBUILD_DIR= -DWORK_DIR= -DC_COMPILER= -DGENERATOR= -DSAN_FLAGS=
set(prefix "${WORK_DIR}/prefix")
set(src "${CMAKE_CURRENT_LIST_DIR}/consumer")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
file(GLOB_RECURSE pcfiles "${prefix}/*/xquembra.pc")
list(LENGTH pcfiles npc)
if(NOT npc EQUAL 1)
  message(FATAL_ERROR "expected one installed xquembra.pc, found: ${pcfiles}")
endif()
get_filename_component(pcdir "${pcfiles}" DIRECTORY)
get_filename_component(libdir "${pcdir}" DIRECTORY)

# pkg-config
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
set(ENV{PKG_CONFIG_LIBDIR} "${pcdir}")
run(pkg-config --variable=prefix xquembra)
string(STRIP "${run_out}" pcprefix)
get_filename_component(pcprefix "${pcprefix}" REALPATH)
get_filename_component(realprefix "${prefix}" REALPATH)
if(NOT pcprefix STREQUAL realprefix)
  message(FATAL_ERROR "pkg-config prefix ${pcprefix} is not the installation prefix ${realprefix}")
endif()
run(pkg-config --cflags --libs xquembra)
string(STRIP "${run_out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(san UNIX_COMMAND "${SAN_FLAGS}")
run(${C_COMPILER} -std=c99 ${san} "${src}/consumer.c" ${flags} -o "${WORK_DIR}/consumer_pc")
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run("${WORK_DIR}/consumer_pc")
message(STATUS "pkg-config host: ${run_out}")

# find_package
string(REPLACE ";" " " sanstr "${SAN_FLAGS}")
run(${CMAKE_COMMAND} -S "${src}" -B "${WORK_DIR}/cmake_build" -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DSAN_FLAGS=${sanstr}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake_build")
run("${WORK_DIR}/cmake_build/consumer")
message(STATUS "find_package host: ${run_out}")
