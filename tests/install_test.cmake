# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Installs a build into a scratch prefix and checks what lands there; with
# PACKAGE set, builds the Debian package instead and checks its contents.
# Either way the example program in examples/ is then built against what was
# installed, through the CMake package and through pkg-config, and run
# beside the installed program.
# Run as: cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DSOURCE_DIR=<source>
#   -DLIBDIR=<lib> [-DSHARED=ON] [-DSANITIZE=ON] [-DPACKAGE=ON] -P install_test.cmake
# SANITIZE: the build has the sanitizers, so the outside program needs them too.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_executable_usage verto)
  if(NOT EXISTS "${verto}" OR IS_DIRECTORY "${verto}")
    message(FATAL_ERROR "missing: ${verto}")
  endif()
  run("${verto}")
  string(FIND "${run_output}" "[ USAGE ] VERTO" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${verto} without arguments did not show the usage screen:\n${run_output}")
  endif()
endfunction()

function(expect_files root)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS "${root}/${file}")
      message(FATAL_ERROR "missing: ${root}/${file}")
    endif()
  endforeach()
endfunction()

function(expect_same_bytes a b)
  file(SHA256 "${a}" hash_a)
  file(SHA256 "${b}" hash_b)
  if(NOT hash_a STREQUAL hash_b)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
endfunction()

# The shared library is libvtx.so.1 and gives the vtx_ functions and the
# vtx:: ones of the C++ interface, and nothing else: no symbol of the code
# under them, none another library could have.
set(exported_c_functions vtx_apply vtx_apply_pieces vtx_create vtx_free vtx_inspect vtx_message
    vtx_split_stamp vtx_version)
function(expect_library_exports library)
  find_program(READELF readelf)
  find_program(NM nm)
  if(NOT READELF OR NOT NM)
    message("readelf or nm missing: the shared library's names are not checked")
    return()
  endif()
  run(${READELF} -d "${library}")
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[libvtx\\.so\\.1\\]")
    message(FATAL_ERROR "${library} is not named libvtx.so.1:\n${run_output}")
  endif()
  run(${NM} -D --defined-only --format=posix "${library}")
  string(REGEX REPLACE "\n$" "" lines "${run_output}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(c_functions "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " .*" "" symbol "${line}")
    if(symbol MATCHES "^vtx_[a-z_]+$")
      list(APPEND c_functions ${symbol})
    elseif(NOT symbol MATCHES "^_ZN3vtx[0-9]")
      message(FATAL_ERROR "${library} exports ${symbol}")
    endif()
  endforeach()
  list(SORT c_functions)
  if(NOT c_functions STREQUAL exported_c_functions)
    message(FATAL_ERROR "${library} exports the C functions ${c_functions}")
  endif()
endfunction()

# The library under prefix: its files, then an outside C program built
# against it both ways, whose difference file must be the one the installed
# program writes, and whose rebuilt file the new file.
function(expect_library prefix verto)
  expect_files("${prefix}" include/vtx/vtx.h include/vtx/vtx.hpp ${LIBDIR}/libvtx.a
               ${LIBDIR}/pkgconfig/vtx.pc ${LIBDIR}/cmake/vtx/vtxConfig.cmake
               ${LIBDIR}/cmake/vtx/vtxConfigVersion.cmake)
  if(SHARED)
    expect_files("${prefix}" ${LIBDIR}/libvtx.so ${LIBDIR}/libvtx.so.1)
    expect_library_exports("${prefix}/${LIBDIR}/libvtx.so.1")
  endif()

  set(example "${WORK_DIR}/example")
  set(sanitizers "")
  if(SANITIZE)
    set(sanitizers -fsanitize=address,undefined)
  endif()
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${example}/cmake"
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=${sanitizers}")
  run(${CMAKE_COMMAND} --build "${example}/cmake")
  set(programs "${example}/cmake/vtx_example")

  find_program(PKG_CONFIG pkg-config)
  find_program(CC NAMES cc gcc)
  if(PKG_CONFIG AND CC)
    set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
    run(${PKG_CONFIG} --cflags vtx)
    separate_arguments(cflags UNIX_COMMAND "${run_output}")
    run(${PKG_CONFIG} --static --libs vtx)
    string(REPLACE "-lvtx" "-l:libvtx.a" libs "${run_output}")
    separate_arguments(libs UNIX_COMMAND "${libs}")
    run(${CC} ${sanitizers} ${cflags} "${SOURCE_DIR}/examples/vtx_example.c"
        -o "${example}/static_example" ${libs})
    list(APPEND programs "${example}/static_example")
  else()
    message("pkg-config or cc missing: the static build through vtx.pc is not tried")
  endif()

  set(files "${example}/files")
  file(MAKE_DIRECTORY "${files}")
  string(REPEAT "an old line of text that the new file keeps, mostly\n" 400 old_text)
  string(REPEAT "a new line\n" 30 inserted)
  string(SUBSTRING "${old_text}" 7000 -1 old_tail)
  string(SUBSTRING "${old_text}" 0 5000 old_head)
  file(WRITE "${files}/OLD.ORG" "${old_text}")
  file(WRITE "${files}/NEW.COM" "${old_tail}${inserted}${old_head}")
  execute_process(COMMAND "${verto}" c OLD.ORG NEW.COM WORKING_DIRECTORY "${files}"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "verto c ended with ${rc}")
  endif()
  foreach(program IN LISTS programs)
    file(REMOVE "${files}/LIB.VTX" "${files}/REBUILT")
    execute_process(COMMAND "${program}" create OLD.ORG NEW.COM LIB.VTX
                    WORKING_DIRECTORY "${files}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${program} create ended with ${rc}")
    endif()
    expect_same_bytes("${files}/LIB.VTX" "${files}/NEW.VTX")
    run("${program}" apply "${files}/NEW.VTX" "${files}/OLD.ORG" "${files}/REBUILT")
    expect_same_bytes("${files}/REBUILT" "${files}/NEW.COM")
    run("${program}" info "${files}/NEW.VTX")
    if(NOT run_output MATCHES "new file: NEW.COM, [0-9]+ bytes" OR
       NOT run_output MATCHES "old file: OLD.ORG, 20800 bytes")
      message(FATAL_ERROR "${program} info says:\n${run_output}")
    endif()
    # The new file is no old file for it: 44, its size is wrong.
    execute_process(COMMAND "${program}" apply NEW.VTX NEW.COM REBUILT
                    WORKING_DIRECTORY "${files}" RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 44 OR NOT err MATCHES "Bad size of old file")
      message(FATAL_ERROR "${program} apply with a wrong old file ended with ${rc}: ${err}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

if(NOT PACKAGE)
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
  expect_files("${WORK_DIR}/prefix" share/man/man1/verto.1 share/doc/verto/LICENSE
               share/doc/verto/copyright)
  expect_executable_usage("${WORK_DIR}/prefix/bin/verto")
  expect_library("${WORK_DIR}/prefix" "${WORK_DIR}/prefix/bin/verto")
  return()
endif()

find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("SKIPPED: dpkg-deb is not installed")
  return()
endif()
run("${CPACK}" -G DEB -B "${WORK_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake")
file(GLOB debs "${WORK_DIR}/verto_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one verto_*.deb in ${WORK_DIR}, found: ${debs}")
endif()
run(${DPKG_DEB} --field "${debs}" Package Section Maintainer Depends)
foreach(field "Package: verto" "Section: utils" "Maintainer: the VERTO authors" "Depends: .*libc6")
  if(NOT run_output MATCHES "${field}")
    message(FATAL_ERROR "the package's control fields lack '${field}':\n${run_output}")
  endif()
endforeach()
run(${DPKG_DEB} -x "${debs}" "${WORK_DIR}/root")
expect_files("${WORK_DIR}/root" usr/share/man/man1/verto.1 usr/share/doc/verto/LICENSE
             usr/share/doc/verto/copyright)
expect_executable_usage("${WORK_DIR}/root/usr/bin/verto")

# The library's packages, each with its copyright file; the development
# package needs the library package of the same version.
set(library_packages libvtx-dev)
if(SHARED)
  list(PREPEND library_packages libvtx1)
endif()
foreach(package IN LISTS library_packages)
  file(GLOB deb "${WORK_DIR}/${package}_*.deb")
  if(NOT deb)
    message(FATAL_ERROR "no ${package}_*.deb in ${WORK_DIR}")
  endif()
  run(${DPKG_DEB} --field "${deb}" Package Depends)
  if(NOT run_output MATCHES "Package: ${package}")
    message(FATAL_ERROR "${deb}: ${run_output}")
  endif()
  if(package STREQUAL "libvtx-dev" AND SHARED AND NOT run_output MATCHES "libvtx1 \\(= ")
    message(FATAL_ERROR "libvtx-dev does not need libvtx1 of its version: ${run_output}")
  endif()
  run(${DPKG_DEB} -x "${deb}" "${WORK_DIR}/root")
  expect_files("${WORK_DIR}/root" usr/share/doc/${package}/copyright)
endforeach()
file(READ "${WORK_DIR}/root/usr/share/doc/verto/copyright" copyright)
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  message(FATAL_ERROR "the copyright file is not in Debian's machine-readable format")
endif()
expect_library("${WORK_DIR}/root/usr" "${WORK_DIR}/root/usr/bin/verto")
