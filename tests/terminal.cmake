# The terminal front-end end to end: the real `tarvik` program in tmux.
if(TARGET tarvik AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_executable(terminal_udp_tool ${CMAKE_CURRENT_SOURCE_DIR}/terminal_udp_tool.cpp)
  target_link_libraries(terminal_udp_tool PRIVATE tarvik_net)

  # The stand-in simulator, when it is part of the build; the runs that
  # need it report themselves skipped otherwise.
  set(TARVIK_VELORSIM "")
  if(TARGET velorsim)
    set(TARVIK_VELORSIM $<TARGET_FILE:velorsim>)
  endif()

  tarvik_script_suite(terminal ${CMAKE_CURRENT_SOURCE_DIR}/terminal ENVIRONMENT
    TARVIK=$<TARGET_FILE:tarvik>
    UDP_TOOL=$<TARGET_FILE:terminal_udp_tool>
    VELORSIM=${TARVIK_VELORSIM})

  tarvik_script_test(terminal_command_line ${CMAKE_CURRENT_SOURCE_DIR}/command_line.sh
    ARGS $<TARGET_FILE:tarvik> tarvik)
endif()
