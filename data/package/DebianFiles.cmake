# SPDX-License-Identifier: MIT
# Run by CPack after it has installed into its staging folder: adds what
# Debian asks of every package and a plain cmake --install has no use for.
file(GLOB_RECURSE _staged_bins "${CPACK_TEMPORARY_DIRECTORY}/*/bin/kivo")
if(NOT _staged_bins)
  message(FATAL_ERROR "no bin/kivo under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
list(GET _staged_bins 0 _bin)
get_filename_component(_usr "${_bin}" DIRECTORY)
get_filename_component(_usr "${_usr}" DIRECTORY)
set(_doc "${_usr}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${_doc}")

configure_file("${CPACK_KIVO_PACKAGE_DIR}/copyright" "${_doc}/copyright" COPYONLY)

# Stripped as Debian's own tools strip (dh_strip): the compiler's .comment
# and .note sections go too.
foreach(_program kivo kivo-sandbox)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded
    "${_usr}/bin/${_program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

execute_process(COMMAND date -u -R -d "${CPACK_KIVO_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CHANGELOG_VERSION "${CPACK_PACKAGE_VERSION}")
set(CHANGELOG_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
configure_file("${CPACK_KIVO_PACKAGE_DIR}/changelog.in" "${_doc}/changelog" @ONLY)

# Compressed without name or time stamp, so that the same input gives the
# same package.
file(GLOB _pages "${_usr}/share/man/man1/*.1")
foreach(_plain IN ITEMS "${_doc}/changelog" ${_pages})
  execute_process(COMMAND gzip -9nf "${_plain}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()


# kivoapi.txt is the program's data (the list of API calls it offers), not
# documentation, for all its name.
file(MAKE_DIRECTORY "${_usr}/share/lintian/overrides")
file(WRITE "${_usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
  "${CPACK_PACKAGE_NAME}: package-contains-documentation-outside-usr-share-doc [usr/share/kivo/kivoapi.txt]\n")

file(GLOB_RECURSE _added LIST_DIRECTORIES false "${_usr}/share/doc/*" "${_usr}/share/lintian/*")
foreach(_f IN LISTS _added)
  file(CHMOD "${_f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
