# velorsim, the stand-in simulator: its scenario reader, behaviour and
# cycle driven directly (the cycle in virtual time), the program run as a
# process against Tarvik's own link, and its command line. Needs the POSIX process calls of the host.
if(TARGET velorsim AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_executable(velorsim_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/velorsim/velorsim_core_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/velorsim/velorsim_process_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/velorsim/velorsim_replay_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/harness.cpp)
  target_include_directories(velorsim_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(velorsim_tests PRIVATE
    velorsim_core tarvik_logic tarvik_net tarvik_clock_virtual tarvik_ui_headless ${TARVIK_GTEST_MAIN})
  target_compile_definitions(velorsim_tests PRIVATE
    VELORSIM_PATH="$<TARGET_FILE:velorsim>" TARVIK_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
  add_dependencies(velorsim_tests velorsim)
  gtest_discover_tests(velorsim_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)

  # Its greetings name port 29999, where the demo test's Tarvik listens.
  tarvik_script_test(velorsim_command_line ${CMAKE_CURRENT_SOURCE_DIR}/velorsim/command_line.sh
    ARGS $<TARGET_FILE:velorsim> ${PROJECT_VERSION} TIMEOUT 60 RESOURCE_LOCK demo_ports)
endif()
