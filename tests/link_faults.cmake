# The link's failure paths over a sockets backend that fails on command
# (support/net_faults.cpp), linked in place of the system's: a program of
# its own, built and run on every platform, the cross build included.
add_executable(tarvik_link_fault_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/link_faults/link_faults_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/harness.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/net_faults.cpp)
target_include_directories(tarvik_link_fault_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tarvik_link_fault_tests PRIVATE
  tarvik_logic tarvik_clock_virtual tarvik_ui_headless
  tarvik_service_core tarvik_service_io_fake tarvik_service_control tarvik_service_notify_fake ${TARVIK_GTEST_MAIN})
if(CMAKE_CROSSCOMPILING)
  add_test(NAME tarvik_link_fault_tests COMMAND tarvik_link_fault_tests)
else()
  gtest_discover_tests(tarvik_link_fault_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
