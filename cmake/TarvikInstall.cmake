# Where an installed Tarvik puts its files, and the one call that makes a
# target an installed program.
#
# On Unix the standard folders (GNUInstallDirs): programs in bin, the README
# and the example settings under share/doc/tarvik, manual pages, the systemd
# unit. On Windows the zip a server administrator unpacks: the programs and
# the README at its top, the example settings in examples\.

# The doc folder is named after the package, not the CMake project.
set(CMAKE_INSTALL_DOCDIR "share/doc/tarvik" CACHE PATH "Documentation root (DATAROOTDIR/doc/tarvik)")
include(GNUInstallDirs)

if(WIN32)
  # Every program carries a version resource.
  enable_language(RC)
  set(TARVIK_INSTALL_BINDIR .)
  set(TARVIK_INSTALL_DOCDIR .)
  set(TARVIK_INSTALL_EXAMPLESDIR examples)
else()
  set(TARVIK_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(TARVIK_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(TARVIK_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# Install components, one a package: the console, the service and velorsim
# in "tarvik"; the desktop window, which pulls in X11, in "tarvik-gui", so
# a server needs no graphics libraries.
set(TARVIK_COMPONENT_MAIN tarvik)
set(TARVIK_COMPONENT_GUI tarvik-gui)

# tarvik_program(TARGET COMPONENT DESCRIPTION): installs the program, and
# on Windows gives it a VERSIONINFO resource (the version and DESCRIPTION a
# user sees in the file's properties) from the one version of project().
function(tarvik_program target component description)
  install(TARGETS ${target} RUNTIME DESTINATION ${TARVIK_INSTALL_BINDIR} COMPONENT ${component})
  if(WIN32)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    set(TARVIK_RC_FILENAME "${name}.exe")
    set(TARVIK_RC_INTERNAL_NAME "${name}")
    set(TARVIK_RC_DESCRIPTION "${description}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
  endif()
endfunction()
