# Steps of the install tests, run with cmake -P:
#   STEP=install     install the library and development components of BUILD_DIR into WORK/prefix
#   STEP=cmake       configure and build the consumer project with find_package, run it;
#                    CONSUMER_CXX=ON enables C++ in it
#   STEP=pkg-config  compile the consumer host with the flags of stripchart.pc, run it
#   STEP=exports     SHARED=ON: the installed library's SONAME and that it exports
#                    the SC_ names alone
# With SHARED=ON every host must load the installed libstripchart.so.1; with
# SHARED=OFF none may need it.
# EXTRA_FLAGS are added to compiling and linking the host (the sanitizers the
# library was built with).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# A host linked as the library kind asks: the shared library as a needed
# entry, found in the prefix when it runs.
function(check_linkage host)
  run(${READELF} -d ${host})
  string(FIND "${run_output}" "[libstripchart.so.1]" needed)
  if(SHARED AND needed EQUAL -1)
    message(FATAL_ERROR "${host} does not load libstripchart.so.1:\n${run_output}")
  elseif(NOT SHARED AND NOT needed EQUAL -1)
    message(FATAL_ERROR "${host} loads a shared stripchart from a static install:\n${run_output}")
  endif()
endfunction()

separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
set(prefix ${WORK}/prefix)
set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${prefix})
  foreach(component library development)
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component} ${config_args})
  endforeach()
  set(expected include/stripchart.h ${LIBDIR}/libstripchart.a ${LIBDIR}/pkgconfig/stripchart.pc
    ${LIBDIR}/cmake/stripchart/stripchartConfig.cmake share/doc/stripchart/LICENSE)
  if(SHARED)
    list(APPEND expected ${LIBDIR}/libstripchart.so ${LIBDIR}/libstripchart.so.1)
  endif()
  foreach(f ${expected})
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
elseif(STEP STREQUAL "cmake")
  set(build ${WORK}/cmake-build-c)
  if(CONSUMER_CXX)
    set(build ${WORK}/cmake-build-cxx)
  endif()
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${build} -G ${GENERATOR} -DCONSUMER_CXX=${CONSUMER_CXX}
      -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
  run(${CMAKE_COMMAND} --build ${build} ${config_args})
  find_program(host host PATHS ${build} ${build}/${CONFIG} NO_DEFAULT_PATH NO_CACHE REQUIRED)
  check_linkage(${host})
  run(${host} ${build}/host.prn)
  message(STATUS "${run_output}")
elseif(STEP STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  run(${PKG_CONFIG} --cflags --libs stripchart)
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  file(MAKE_DIRECTORY ${WORK}/pkg-config-build)
  run(${C_COMPILER} ${CONSUMER}/host.c -o ${WORK}/pkg-config-build/host ${extra} ${flags})
  check_linkage(${WORK}/pkg-config-build/host)
  # The prefix is not on the loader's path: the user names it, as here.
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR}
      ${WORK}/pkg-config-build/host ${WORK}/pkg-config-build/host.prn)
  message(STATUS "${run_output}")
elseif(STEP STREQUAL "exports")
  set(library ${prefix}/${LIBDIR}/libstripchart.so.1)
  if(NOT EXISTS ${library})
    message(FATAL_ERROR "not installed: ${LIBDIR}/libstripchart.so.1")
  endif()
  run(${READELF} -d ${library})
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[libstripchart\\.so\\.1\\]")
    message(FATAL_ERROR "libstripchart.so.1 has not that SONAME:\n${run_output}")
  endif()
  run(${NM} -D --defined-only ${library})
  string(REPLACE "\n" ";" symbols "${run_output}")
  set(exported 0)
  foreach(line ${symbols})
    # "address type name[@@version]"; the version node itself is an absolute symbol.
    if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) ([^@ ]+)")
      set(type ${CMAKE_MATCH_1})
      set(name ${CMAKE_MATCH_2})
      if(name MATCHES "^SC_[A-Z]")
        math(EXPR exported "${exported} + 1")
      elseif(NOT (type STREQUAL "A" AND name MATCHES "^STRIPCHART_"))
        message(FATAL_ERROR "libstripchart.so.1 exports ${name}")
      endif()
    endif()
  endforeach()
  foreach(name SC_Init SC_Close SC_Update SC_AdvanceTime SC_NextOffset SC_ErrorText)
    if(NOT run_output MATCHES " ${name}@@")
      message(FATAL_ERROR "libstripchart.so.1 does not export ${name}")
    endif()
  endforeach()
  message(STATUS "${exported} SC_ names exported")
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
