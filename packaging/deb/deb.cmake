# The Debian packages (make deb), one per install component:
#   library      libstripchart1       the shared library
#   development  libstripchart-dev    header, static library, CMake package, pkg-config file
#   programs     stripchart           the recorder, prn2png, the examples, manual pages,
#                                     completions, the service unit and its example
#   python       python3-stripchart   the Python package (with STRIPCHART_PYTHON)
# Native packages: the version is the project's, from the library's header.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT BUILD_SHARED_LIBS)
  message(FATAL_ERROR "STRIPCHART_DEB needs CMAKE_INSTALL_PREFIX=/usr and BUILD_SHARED_LIBS=ON")
endif()

set(STRIPCHART_DEB_MAINTAINER "stripchart developers <stripchart@example.org>" CACHE STRING
  "The Maintainer field of the Debian packages (and of their changelog's entries)")

# The changelog's newest entry must be this version: the packages say what changed in it.
set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/deb/changelog)
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^stripchart \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/deb/changelog does not begin with version ${PROJECT_VERSION}: ${changelog_top}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog} ${PROJECT_SOURCE_DIR}/LICENSE)

# The copyright file in the machine-readable format, the licence text from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(REMOVE_AT license_lines 0)  # the title line
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${license_text}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE " Copyright \\(c\\) [^\n]*\n \\.\n" "" license_text "${license_text}")
set(copyright ${CMAKE_CURRENT_BINARY_DIR}/deb/copyright)
file(WRITE ${copyright} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: stripchart

Files: *
Copyright: ${holder}
License: Expat
${license_text}")

# Each package carries its own copy of both documents.
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz} COMMAND gzip -9nc ${changelog} > ${changelog_gz} DEPENDS ${changelog}
  VERBATIM)
add_custom_target(stripchart_deb_changelog ALL DEPENDS ${changelog_gz})

set(deb_components library development programs)
set(deb_name_library libstripchart${PROJECT_VERSION_MAJOR})
set(deb_name_development libstripchart-dev)
set(deb_name_programs stripchart)
if(TARGET stripchart_python)
  list(APPEND deb_components python)
  set(deb_name_python python3-stripchart)
endif()
foreach(component IN LISTS deb_components)
  install(FILES ${copyright} ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_name_${component}}
    COMPONENT ${component})
  # lintian's overrides, each with its reason.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/deb/overrides/${deb_name_${component}})
    install(FILES deb/overrides/${deb_name_${component}} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      COMPONENT ${component})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${deb_components})
set(CPACK_PACKAGE_NAME stripchart)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below is whole (a synopsis line, then paragraphs):
# no common summary put before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STRIPCHART_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${deb_name_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# Programs built against this version run with any later 1.x.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb/shlibs
  "libstripchart ${PROJECT_VERSION_MAJOR} ${deb_name_library} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/deb/shlibs
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/library/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "strip charts on ESC/P dot-matrix printers (shared library)
A library with a C interface that turns a live stream of measured values,
on/off events and text into a multi-channel strip chart on continuous
paper, printed band by band on 9-pin and 24-pin ESC/P dot-matrix printers
as the data arrives.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${deb_name_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "strip charts on ESC/P dot-matrix printers (development files)
A library with a C interface that turns a live stream of measured values,
on/off events and text into a multi-channel strip chart on continuous
paper, printed band by band on 9-pin and 24-pin ESC/P dot-matrix printers
as the data arrives.

This package holds the header, the static library, the CMake package
(find_package(stripchart)) and the pkg-config file.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${deb_name_programs})
# The programs load libstripchart.so.1: dpkg-shlibdeps finds it in the build,
# and the package depends on the library package of the same build.
set(CPACK_COMPONENT_PROGRAMS_DEPENDS library)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/chart)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "cups-client")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/deb/programs/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/programs/postinst ${CMAKE_CURRENT_SOURCE_DIR}/deb/programs/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/programs/postrm)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "chart recorder for ESC/P dot-matrix printers
stripchart records lines of numbers from a file, a pipe or a serial line
as a multi-channel strip chart on a 9-pin or 24-pin ESC/P dot-matrix
printer as they arrive, with a time axis, event strips, annotations and
alarm marks. The stripchart@.service unit records unattended with
/etc/stripchart/NAME.toml.

prn2png draws a printer byte stream as PNG pages, to preview a chart
without paper. Two demonstration programs are in /usr/libexec/stripchart.")

if(TARGET stripchart_python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${deb_name_python})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The extension is built for this python3's minor version alone.
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" python_minor "${STRIPCHART_PYTHON_VERSION}")
  math(EXPR python_next "${CMAKE_MATCH_2} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${python_minor}~), python3 (<< ${CMAKE_MATCH_1}.${python_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/deb/python/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/deb/python/prerm)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "strip charts on ESC/P dot-matrix printers (Python 3)
A library that turns a live stream of measured values, on/off events and
text into a multi-channel strip chart on continuous paper, printed band by
band on 9-pin and 24-pin ESC/P dot-matrix printers as the data arrives.

This package holds the Python 3 module stripchart, for data loggers.")
endif()

include(CPack)
