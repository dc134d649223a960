# tarvik-service end to end: the real program against the real velorsim,
# one run a script of tests/service (lib.sh is shared by them).
if(TARGET tarvik-service AND TARGET velorsim AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_executable(service_test_tool ${CMAKE_CURRENT_SOURCE_DIR}/service/service_test_tool.cpp)
  target_link_libraries(service_test_tool PRIVATE tarvik_net)

  if(NOT TARVIK_SERVICE_NOTIFIES)
    set(TARVIK_SERVICE_NOTIFIES no)
  endif()
  tarvik_script_suite(service ${CMAKE_CURRENT_SOURCE_DIR}/service ENVIRONMENT
    SERVICE=$<TARGET_FILE:tarvik-service>
    VELORSIM=$<TARGET_FILE:velorsim>
    TOOL=$<TARGET_FILE:service_test_tool>
    SERVICE_NOTIFIES=${TARVIK_SERVICE_NOTIFIES}
    EXAMPLES=${PROJECT_SOURCE_DIR}/examples)
endif()

# The Windows program is run under Wine by scripts/test-windows.sh; these
# helpers deliver the console's control events to it there, and the
# service control manager's parameter change, which Wine's sc cannot send.
# The installed service's journal file is tested on its own.
if(WIN32)
  add_executable(service_console_events ${CMAKE_CURRENT_SOURCE_DIR}/service/console_events.cpp)
  add_executable(service_scm_control ${CMAKE_CURRENT_SOURCE_DIR}/service/scm_control.cpp)
  if(MINGW)
    target_link_options(service_console_events PRIVATE -static -municode)
    target_link_options(service_scm_control PRIVATE -static -municode)
  endif()

  add_executable(service_log_tests ${CMAKE_CURRENT_SOURCE_DIR}/service/win32_log_test.cpp
                                   ${PROJECT_SOURCE_DIR}/src/frontends/service/win32/service_log.cpp)
  target_include_directories(service_log_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(service_log_tests PRIVATE ${TARVIK_GTEST_MAIN})
  add_test(NAME service_log_tests COMMAND service_log_tests)
endif()
