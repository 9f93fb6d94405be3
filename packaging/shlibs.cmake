# Read by CPack while it makes the package: the packages of the libraries that the package's programs
# link (VESKAR_PACKAGE_PROGRAMS, the overlay program carried inside the launcher among them) join the
# dependencies, from one dpkg-shlibdeps run so that each library is named once. A failure stops the
# packaging, since a package without them would install and then not start.
if(CPACK_GENERATOR STREQUAL "DEB" AND VESKAR_PACKAGE_PROGRAMS)
  set(_work "${CPACK_PACKAGE_DIRECTORY}/_shlibs")
  file(REMOVE_RECURSE "${_work}")
  # dpkg-shlibdeps wants a source package's control file in the folder it runs from.
  file(WRITE "${_work}/debian/control" "Source: veskar\n\nPackage: veskar\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O -e ${VESKAR_PACKAGE_PROGRAMS}
                  WORKING_DIRECTORY "${_work}"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  file(REMOVE_RECURSE "${_work}")
  if(NOT _rc EQUAL 0 OR NOT _out MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${VESKAR_PACKAGE_PROGRAMS} failed (${_rc}): ${_err}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
