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

  file(GLOB TARVIK_TERMINAL_RUNS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/terminal/*.sh)
  list(FILTER TARVIK_TERMINAL_RUNS EXCLUDE REGEX "/lib\\.sh$")
  foreach(run ${TARVIK_TERMINAL_RUNS})
    get_filename_component(name ${run} NAME_WE)
    add_test(NAME terminal_${name} COMMAND bash ${run})
    set_tests_properties(terminal_${name} PROPERTIES
      ENVIRONMENT "TARVIK=$<TARGET_FILE:tarvik>;UDP_TOOL=$<TARGET_FILE:terminal_udp_tool>;VELORSIM=${TARVIK_VELORSIM}"
      SKIP_RETURN_CODE 77
      TIMEOUT 180)
  endforeach()

  add_test(NAME terminal_command_line
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/command_line.sh $<TARGET_FILE:tarvik> tarvik)
endif()
