# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Run by cpack on the finished packages, for what CPack cannot say itself:
# the library's packages are marked Multi-Arch: same (one of each
# architecture may be installed at once; what they share is the same for
# all), and the postinst and postrm scripts CPack writes into the library's
# package to call ldconfig are taken out again: the package's trigger
# (packaging/deb/triggers) has ldconfig run, as Debian wants.

find_program(DPKG_DEB dpkg-deb)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^(${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}|${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME})_")
    continue()
  endif()
  if(NOT DPKG_DEB)
    message(WARNING "dpkg-deb missing: ${name} is left as CPack made it")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/repack")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} -R "${deb}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed (${rc})")
  endif()
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(REGEX REPLACE "(Architecture: [^\n]*\n)" "\\1Multi-Arch: same\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b "${tree}" "${deb}"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${deb} failed (${rc})")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
