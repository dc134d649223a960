# The desktop window end to end: tarvik-gui in a private X server, driven
# with xdotool, against velorsim on loopback.
if(NOT TARGET tarvik-gui)
  return()
endif()

# Its command line needs no display.
add_test(NAME gui_command_line
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/command_line.sh $<TARGET_FILE:tarvik-gui> tarvik-gui)

if(NOT TARGET velorsim)
  return()
endif()

foreach(case keys modifiers about draw exit)
  add_test(NAME gui_${case}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/gui.sh $<TARGET_FILE:tarvik-gui> $<TARGET_FILE:velorsim> ${case})
  set_tests_properties(gui_${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
