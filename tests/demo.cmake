# The demo's race night, run end to end and unattended: Tarvik's terminal
# console against velorsim, checked from velorsim's packet log.
if(TARGET tarvik AND TARGET velorsim AND NOT CMAKE_CROSSCOMPILING)
  tarvik_script_test(demo_race_night ${CMAKE_CURRENT_SOURCE_DIR}/demo_test.sh
    ARGS ${PROJECT_SOURCE_DIR} $<TARGET_FILE_DIR:tarvik> RESOURCE_LOCK demo_ports)
endif()
