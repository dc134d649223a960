# The demo's race night, run end to end and unattended: Tarvik's terminal
# console against velorsim, checked from velorsim's packet log.
if(TARGET tarvik AND TARGET velorsim AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME demo_race_night
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/demo_test.sh ${PROJECT_SOURCE_DIR} $<TARGET_FILE_DIR:tarvik>)
  set_tests_properties(demo_race_night PROPERTIES TIMEOUT 180 RESOURCE_LOCK demo_ports)
endif()
