# The desktop window end to end: tarvik-gui in a private X server, driven
# with xdotool, against velorsim on loopback.
if(NOT TARGET tarvik-gui)
  return()
endif()

# Its command line needs no display.
tarvik_script_test(gui_command_line ${CMAKE_CURRENT_LIST_DIR}/command_line.sh ARGS $<TARGET_FILE:tarvik-gui> tarvik-gui)

if(NOT TARGET velorsim)
  return()
endif()

foreach(case keys modifiers about draw exit)
  tarvik_script_test(gui_${case} ${CMAKE_CURRENT_LIST_DIR}/gui.sh
    ARGS $<TARGET_FILE:tarvik-gui> $<TARGET_FILE:velorsim> ${case} TIMEOUT 120)
endforeach()
