# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Run by cpack between installing each package's files into its staging
# folder and packing them: adds and changes what Debian's own packaging
# tools would (dh_installchangelogs, dh_installman, dh_lintian, dh_strip,
# dh_makeshlibs).
#   - the changelog, compressed, in each package's documentation folder;
#   - the manual pages compressed (gzip -9n: no name, no time stamp);
#   - the lintian overrides of a package where packaging/deb has them;
#   - .comment and .note sections stripped from the program, the shared
#     library and the members of the static library, as dh_strip does;
#   - the library's symbols file made by dpkg-gensymbols against
#     libvtx1.symbols, failing on any symbol that differs.

find_program(GZIP gzip)
if(NOT GZIP)
  message(FATAL_ERROR "gzip is needed for the packages' manual pages and changelogs")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

# Each component's staging folder and its package's name.
foreach(component program library development)
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${root}")
    continue()
  endif()
  string(TOUPPER ${component} upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package}")

  file(COPY "${CPACK_VERTO_PACKAGING_DIR}/changelog" DESTINATION "${doc}")
  run(${GZIP} -9nf "${doc}/changelog")
  file(GLOB_RECURSE pages "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*.[1-9]")
  foreach(page IN LISTS pages)
    run(${GZIP} -9nf "${page}")
  endforeach()

  set(overrides "${CPACK_VERTO_PACKAGING_DIR}/${package}.lintian-overrides")
  if(EXISTS "${overrides}")
    set(to "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
    file(MAKE_DIRECTORY "${to}")
    file(COPY_FILE "${overrides}" "${to}/${package}")
  endif()

  file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    if(file MATCHES "\\.a$")
      run(${CPACK_VERTO_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
          --enable-deterministic-archives "${file}")
    elseif(file MATCHES "\\.so(\\.[0-9]+)*$")
      run(${CPACK_VERTO_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded
          "${file}")
    elseif(file MATCHES "/bin/[^/]+$")
      run(${CPACK_VERTO_STRIP} --remove-section=.comment --remove-section=.note "${file}")
    endif()
  endforeach()

  if(component STREQUAL "library" AND CPACK_VERTO_GENSYMBOLS)
    file(GLOB_RECURSE libraries "${root}/*.so.*")
    set(objects "")
    foreach(library IN LISTS libraries)
      if(NOT IS_SYMLINK "${library}")
        list(APPEND objects "-e${library}")
      endif()
    endforeach()
    get_filename_component(symbols_dir "${CPACK_VERTO_SYMBOLS_FILE}" DIRECTORY)
    file(MAKE_DIRECTORY "${symbols_dir}")
    run(${CPACK_VERTO_GENSYMBOLS} -p${package} -P${root} -v${CPACK_VERTO_VERSION}
        -I${CPACK_VERTO_PACKAGING_DIR}/${package}.symbols -O${CPACK_VERTO_SYMBOLS_FILE} -c4
        ${objects})
  endif()
endforeach()
