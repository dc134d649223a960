# No heap allocation after start-up: the real loop under a counting
# allocator. A program of its own, since it replaces or hooks the process's
# malloc; it needs the C library's allocator entry points of Linux.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_executable(no_alloc_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/no_alloc/no_alloc_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/no_alloc/alloc_counter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/harness.cpp)
  target_include_directories(no_alloc_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # The service's cycle with its real notification backend (libsystemd
  # when built with it), over in-memory standard input and output.
  target_link_libraries(no_alloc_tests PRIVATE
    tarvik_logic tarvik_net tarvik_clock_virtual tarvik_ui_headless
    tarvik_service_core tarvik_service_io_fake tarvik_service_control tarvik_service_notify ${TARVIK_GTEST_MAIN})
  if(TARVIK_SERVICE_NOTIFIES)
    target_compile_definitions(no_alloc_tests PRIVATE TARVIK_SERVICE_NOTIFIES)
  endif()
  gtest_discover_tests(no_alloc_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
