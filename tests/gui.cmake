# The desktop window end to end: tarvik-gui in a private X server, driven
# with xdotool, against velorsim on loopback.
if(NOT TARGET tarvik-gui OR NOT TARGET velorsim)
  return()
endif()

foreach(case keys modifiers about draw exit)
  add_test(NAME gui_${case}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/gui.sh $<TARGET_FILE:tarvik-gui> $<TARGET_FILE:velorsim> ${case})
  set_tests_properties(gui_${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
