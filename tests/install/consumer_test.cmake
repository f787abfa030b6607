# Steps of the install tests, run with cmake -P:
#   STEP=install     install the stripchart component of BUILD_DIR into WORK/prefix
#   STEP=cmake       configure and build the consumer project with find_package, run it;
#                    CONSUMER_CXX=ON enables C++ in it
#   STEP=pkg-config  compile the consumer host with the flags of stripchart.pc, run it
# EXTRA_FLAGS are added to compiling and linking the host (the sanitizers the
# library was built with).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
set(prefix ${WORK}/prefix)
set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${prefix})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component stripchart ${config_args})
  foreach(f include/stripchart.h ${LIBDIR}/pkgconfig/stripchart.pc ${LIBDIR}/cmake/stripchart/stripchartConfig.cmake)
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
  run(${host} ${build}/host.prn)
  message(STATUS "${run_output}")
elseif(STEP STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  run(${PKG_CONFIG} --cflags --libs stripchart)
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  file(MAKE_DIRECTORY ${WORK}/pkg-config-build)
  run(${C_COMPILER} ${CONSUMER}/host.c -o ${WORK}/pkg-config-build/host ${extra} ${flags})
  run(${WORK}/pkg-config-build/host ${WORK}/pkg-config-build/host.prn)
  message(STATUS "${run_output}")
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
