# Under an emulator every cycle of the soak costs many times more: a
# shorter default there, still across the tick wrap.
if(CMAKE_CROSSCOMPILING)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/soak_test.cpp PROPERTIES
    COMPILE_DEFINITIONS TARVIK_SOAK_DEFAULT_HOURS=2)
endif()
