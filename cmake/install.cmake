# What `cmake --install` puts where (GNUInstallDirs), and the Debian package built from it:
# the programs, their man pages, the dialog's desktop entry and icon, bash completion for
# the command-line programs, and the README with the sample corpus as documentation.

include(GNUInstallDirs)
# Named after the package, not the project: share/doc/torvane.
set(TORVANE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/torvane)

# Every program that this configuration builds.
foreach(program torvane-cli torvane torvane-prep torvane-report)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# torvane-cli-mpi and its man page, when Open MPI was found, go in a component of their own,
# which `cmake --install` installs and the Debian package leaves out (cmake/package.cmake): they
# would make Open MPI a dependency of every installation.
set(TORVANE_MPI_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/torvane-cli-mpi.1)
if(TARGET torvane-cli-mpi)
  install(TARGETS torvane-cli-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi)
endif()

# Man pages: every man/*.1 of a program this configuration builds, compressed as Debian ships
# them when gzip is there.
file(GLOB TORVANE_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
list(REMOVE_ITEM TORVANE_MAN_PAGES ${TORVANE_MPI_MAN_PAGE})
find_program(TORVANE_GZIP gzip)
function(torvane_install_man_pages pages component)
  if(NOT TORVANE_GZIP)
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    return()
  endif()
  set(compressed_pages)
  foreach(page ${pages})
    get_filename_component(name ${page} NAME)
    set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
    # -n: no name or time stamp inside, so the same page gives the same bytes.
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${TORVANE_GZIP} -9 -n -c ${page} > ${out}
      DEPENDS ${page} VERBATIM)
    list(APPEND compressed_pages ${out})
  endforeach()
  add_custom_target(torvane_man_pages_${component} ALL DEPENDS ${compressed_pages})
  install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component})
endfunction()
# Unspecified: the component of every rule that names none, which the package holds.
torvane_install_man_pages("${TORVANE_MAN_PAGES}" Unspecified)
if(TARGET torvane-cli-mpi)
  torvane_install_man_pages("${TORVANE_MPI_MAN_PAGE}" mpi)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/torvane-cli
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME torvane-cli-mpi
    COMPONENT mpi)
endif()

if(TARGET torvane)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/torvane.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/torvane.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()

# Bash completion for every command-line program this configuration builds.
foreach(program torvane-cli torvane-prep torvane-report)
  if(TARGET ${program})
    install(FILES ${PROJECT_SOURCE_DIR}/completion/${program}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TORVANE_INSTALL_DOCDIR})
# The sample corpus, whole: examples/README.md states each file's licence.
file(GLOB TORVANE_EXAMPLES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*)
set(TORVANE_EXAMPLE_SCRIPTS ${TORVANE_EXAMPLES})
list(FILTER TORVANE_EXAMPLES EXCLUDE REGEX "\\.sh$")
list(FILTER TORVANE_EXAMPLE_SCRIPTS INCLUDE REGEX "\\.sh$")
install(FILES ${TORVANE_EXAMPLES} DESTINATION ${TORVANE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${TORVANE_EXAMPLE_SCRIPTS} DESTINATION ${TORVANE_INSTALL_DOCDIR}/examples)

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
