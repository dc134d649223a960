# The folders depend on each other one way only (docs/DEVELOPING.md, Layout).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME layout_dependencies
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/layout/dependencies.sh ${PROJECT_SOURCE_DIR})
endif()
