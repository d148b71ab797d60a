# SPDX-License-Identifier: MIT
# The Debian package, built by scripts/package with CPack: the same files
# as cmake --install, under /usr, plus what Debian asks of every package
# (copyright, changelog, compressed manual pages; see DebianFiles.cmake).

# The package's description is the AppStream one: summary and paragraphs
# (CPack puts the summary first).
set(_metainfo ${CMAKE_BINARY_DIR}/data/${KIVO_APP_ID}.metainfo.xml)
file(READ ${_metainfo} _xml)
# The component's own paragraphs, not the release notes.
string(FIND "${_xml}" "<releases>" _releases)
string(SUBSTRING "${_xml}" 0 ${_releases} _xml)
# Semicolons would split CMake's lists; they come back at the end.
string(REPLACE ";" "@SEMICOLON@" _xml "${_xml}")
string(REGEX MATCH "<summary>([^<]*)</summary>" _ ${_xml})
set(_summary "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "<p>[^<]*</p>" _paragraphs "${_xml}")
set(_description "")
foreach(_p IN LISTS _paragraphs)
  string(REGEX REPLACE "</?p>" "" _p "${_p}")
  string(REGEX REPLACE "[ \t\r\n]+" " " _p "${_p}")
  string(STRIP "${_p}" _p)
  string(REPLACE "&lt;" "<" _p "${_p}")
  string(REPLACE "&gt;" ">" _p "${_p}")
  string(REPLACE "&amp;" "&" _p "${_p}")
  # Lines of at most 79 characters, as Debian's control files want them.
  string(REPLACE " " ";" _words "${_p}")
  set(_line "")
  set(_wrapped "")
  foreach(_w IN LISTS _words)
    string(REPLACE "@SEMICOLON@" ";" _candidate "${_line} ${_w}")
    string(LENGTH "${_candidate}" _len)
    if(_line STREQUAL "")
      set(_line "${_w}")
    elseif(_len GREATER 79)
      string(APPEND _wrapped "${_line}\n")
      set(_line "${_w}")
    else()
      string(APPEND _line " ${_w}")
    endif()
  endforeach()
  string(APPEND _wrapped "${_line}")
  if(_description)
    string(APPEND _description "\n\n")
  endif()
  string(APPEND _description "${_wrapped}")
endforeach()
string(REPLACE "@SEMICOLON@" ";" _description "${_description}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kivo Workbench developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${_summary}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${_description}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kivo Workbench maintainers <maintainers@kivo.example.com>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KIVO_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every window text is Chinese, Qt's own (dialogs, buttons, menus) too when
# its translations are there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake)
set(CPACK_KIVO_PACKAGE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_KIVO_RELEASE_DATE ${KIVO_RELEASE_DATE})
include(CPack)
