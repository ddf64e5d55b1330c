# Included by cpack for each generator. For the Debian package: the Depends field as
# dpkg-shlibdeps (dpkg-dev) finds it in the built binaries. CPack's CPACK_DEBIAN_PACKAGE_SHLIBDEPS
# would find the same, but it also adds ldconfig calls to the package, needless for a library
# kept in a folder of its own.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work ${CPACK_KORVANE_BINARY_DIR}/shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(TOUCH ${work}/debian/control)   # dpkg-shlibdeps wants one, and reads nothing from it
  execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_KORVANE_BINARIES} WORKING_DIRECTORY ${work}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(REMOVE_RECURSE ${work})
  if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps (dpkg-dev) found no dependencies: ${status}\n${errors}")
  endif()
  set(depends "${CMAKE_MATCH_1}")
  # Debian 13 names libmpg123 libmpg123-0t64 (it provides libmpg123-0 as well, versioned): named
  # first, so that a package built on Debian 12 names the library as either release calls it.
  string(REGEX REPLACE "(^|, )(libmpg123-0 [^,]*|libmpg123-0)(,|$)" "\\1libmpg123-0t64 | \\2\\3"
    depends "${depends}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
endif()
