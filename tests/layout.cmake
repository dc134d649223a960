# The folders depend on each other one way only (docs/DEVELOPING.md, Layout).
if(NOT CMAKE_CROSSCOMPILING)
  tarvik_script_test(layout_dependencies ${CMAKE_CURRENT_SOURCE_DIR}/layout/dependencies.sh ARGS ${PROJECT_SOURCE_DIR})
endif()
