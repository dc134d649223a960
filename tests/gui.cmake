# The desktop window end to end: tarvik-gui in a private X server, driven
# with xdotool, against a loopback peer that logs what it receives.
if(NOT TARGET tarvik-gui)
  return()
endif()

add_executable(tarvik_gui_peer ${CMAKE_CURRENT_LIST_DIR}/gui_peer.cpp)
target_link_libraries(tarvik_gui_peer PRIVATE tarvik_net)

foreach(case keys modifiers about draw exit)
  add_test(NAME gui_${case}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/gui.sh $<TARGET_FILE:tarvik-gui> $<TARGET_FILE:tarvik_gui_peer> ${case})
  set_tests_properties(gui_${case} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
