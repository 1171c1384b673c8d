# `cpack -G DEB` (or `make package`): a Debian package of everything cmake/install.cmake
# installs, under /usr, with its run-time dependencies found by dpkg-shlibdeps.

set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Torvane developers")
set(CPACK_PACKAGE_CONTACT "Torvane developers <torvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LDA topic models by collapsed Gibbs sampling")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# Only the rules of no named component: torvane-cli-mpi (component mpi) would pull Open MPI into
# every installation of the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

set(CPACK_DEBIAN_PACKAGE_NAME torvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# The dialog cannot open a window without a platform plugin, which Qt's libraries only recommend.
if(TARGET torvane)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
# The synopsis comes from the summary; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Torvane fits latent Dirichlet allocation topic models to a corpus of
plain-text documents by collapsed Gibbs sampling. It estimates a new model,
continues estimating a saved model, and infers the topic mixtures of new
documents under a saved model. Every result is a set of plain text files.

The package holds the command-line program torvane-cli and the Qt dialog
torvane, with man pages, bash completion and a sample corpus.")

# The copyright file in Debian's machine-readable form. Its licence paragraph is the notice of
# LICENSE's appendix; the full text is in /usr/share/common-licenses on every Debian system, so
# the file points there instead of repeating it (Debian's policy).
set(TORVANE_PACKAGE_DOC ${PROJECT_BINARY_DIR}/package-doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE TORVANE_LICENSE_TEXT)
string(FIND "${TORVANE_LICENSE_TEXT}" "Licensed under the Apache License, Version 2.0" notice_at)
if(notice_at LESS 0)
  message(FATAL_ERROR "LICENSE holds no Apache License 2.0 notice: update packaging/copyright.in")
endif()
string(SUBSTRING "${TORVANE_LICENSE_TEXT}" ${notice_at} -1 TORVANE_LICENSE_NOTICE)
string(STRIP "${TORVANE_LICENSE_NOTICE}" TORVANE_LICENSE_NOTICE)
# One space before every line, " ." for an empty one.
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" TORVANE_LICENSE_NOTICE "${TORVANE_LICENSE_NOTICE}")
string(REGEX REPLACE "\n[ \t]*" "\n " TORVANE_LICENSE_NOTICE " ${TORVANE_LICENSE_NOTICE}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${TORVANE_PACKAGE_DOC}/copyright @ONLY)
install(FILES ${TORVANE_PACKAGE_DOC}/copyright DESTINATION ${TORVANE_INSTALL_DOCDIR})

if(TORVANE_GZIP)
  add_custom_command(OUTPUT ${TORVANE_PACKAGE_DOC}/changelog.gz
    COMMAND ${TORVANE_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog
      > ${TORVANE_PACKAGE_DOC}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(torvane_changelog ALL DEPENDS ${TORVANE_PACKAGE_DOC}/changelog.gz)
  install(FILES ${TORVANE_PACKAGE_DOC}/changelog.gz DESTINATION ${TORVANE_INSTALL_DOCDIR})
endif()

include(CPack)
