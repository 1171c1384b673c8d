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

# Man pages: every man/*.1, compressed as Debian ships them when gzip is there.
file(GLOB TORVANE_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
find_program(TORVANE_GZIP gzip)
if(TORVANE_GZIP)
  set(compressed_pages)
  foreach(page ${TORVANE_MAN_PAGES})
    get_filename_component(name ${page} NAME)
    set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
    # -n: no name or time stamp inside, so the same page gives the same bytes.
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${TORVANE_GZIP} -9 -n -c ${page} > ${out}
      DEPENDS ${page} VERBATIM)
    list(APPEND compressed_pages ${out})
  endforeach()
  add_custom_target(torvane_man_pages ALL DEPENDS ${compressed_pages})
  install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${TORVANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
