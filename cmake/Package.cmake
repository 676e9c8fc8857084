# SPDX-License-Identifier: MIT
# What `cmake --install` puts beside the program, and the Debian package (cpack -G DEB) of
# the same files: the man page and the changelog gzip-compressed (-n: no name or time stamp,
# so the same sources give the same bytes), the copyright, and both shell completions.
# Another distribution's build picks its own places with the cache variables below.
find_program(GZIP_PROGRAM gzip REQUIRED)

# Relative paths are under the install prefix. zsh's own functions directory on Fedora and
# Arch is share/zsh/site-functions.
set(BRELVANTIS_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Directory of the bash completion")
set(BRELVANTIS_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Directory of the zsh completion")
# debhelper writes its own copyright and changelog.gz into a package it builds; other
# distributions want the licence under share/licenses/.
option(BRELVANTIS_INSTALL_DEBIAN_DOCS
       "Install the Debian copyright and changelog.gz; OFF installs LICENSE under share/licenses/brelvantis"
       ON)

set(brelvantis_gzip_sources docs/brelvantis.1)
if(BRELVANTIS_INSTALL_DEBIAN_DOCS)
  list(APPEND brelvantis_gzip_sources packaging/debian/changelog)
endif()
set(brelvantis_gzipped)
foreach(source ${brelvantis_gzip_sources})
  get_filename_component(name ${source} NAME)
  set(output ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${GZIP_PROGRAM}
            ${PROJECT_SOURCE_DIR}/${source} ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND brelvantis_gzipped ${output})
endforeach()
add_custom_target(brelvantis_docs ALL DEPENDS ${brelvantis_gzipped})

install(FILES ${PROJECT_BINARY_DIR}/packaging/brelvantis.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A stripped install (cmake --install --strip, and the package) also drops the compiler's
# version notes, as Debian's own packages do.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(
        COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brelvantis\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
if(BRELVANTIS_INSTALL_DEBIAN_DOCS)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/${PROJECT_NAME})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/completions/bash/brelvantis
        DESTINATION ${BRELVANTIS_BASH_COMPLETION_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/completions/zsh/_brelvantis
        DESTINATION ${BRELVANTIS_ZSH_COMPLETION_DIR})

set(CPACK_PACKAGE_NAME brelvantis)
set(CPACK_PACKAGE_CONTACT "brelvantis developers <dev@brelvantis.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list and download episodes from the brelvantis streaming service")
# The extended description as written (CPack puts the summary above it): CPack escapes quotes
# as XML entities in a description it reads from CPACK_PACKAGE_DESCRIPTION_FILE.
file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
