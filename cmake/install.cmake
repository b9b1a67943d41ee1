# Installation: the programs and SETUP.BAT in bin/, the demo songs and a
# ready configuration file in share/qvxtracker/examples, the documentation in
# share/doc/qvxtracker.
include(GNUInstallDirs)

install(TARGETS qvxtrack qvxplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# SETUP.BAT runs the port setup of the qvxtrack beside it, so it goes next
# to the programs.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/SETUP.BAT DESTINATION ${CMAKE_INSTALL_BINDIR})

# The folder is read when installing, so songs added later are picked up.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/qvxtracker/examples
        FILES_MATCHING PATTERN "*.QVX" PATTERN "*.qvx" PATTERN "qvxtrack.cfg")

set(QVX_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/qvxtracker)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QVX_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${QVX_DOCDIR}
        FILES_MATCHING PATTERN "*.md" PATTERN "*.txt")
install(FILES ${CMAKE_SOURCE_DIR}/tracker/KEYS.md DESTINATION ${QVX_DOCDIR})
