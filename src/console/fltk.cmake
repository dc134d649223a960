# tarvik-gui: the program in a small X11 desktop window, drawn with FLTK.
# Built only where FLTK and X11 are found; the terminal front-end serves
# machines without them.
if(WIN32)
  return()
endif()

find_path(TARVIK_FLTK_INCLUDE_DIR FL/Fl.H)
find_library(TARVIK_FLTK_LIBRARY NAMES fltk)
find_package(X11 QUIET)

if(NOT TARVIK_FLTK_INCLUDE_DIR OR NOT TARVIK_FLTK_LIBRARY OR NOT X11_FOUND)
  message(STATUS "FLTK or X11 not found: tarvik-gui is not built")
  return()
endif()

add_executable(tarvik-gui src/console/ui_fltk.cpp src/console/quit_message.cpp
    src/console/resource_strings.cpp)
target_include_directories(tarvik-gui SYSTEM PRIVATE ${TARVIK_FLTK_INCLUDE_DIR} ${X11_INCLUDE_DIR})
target_link_libraries(tarvik-gui PRIVATE
  tarvik_logic tarvik_net tarvik_clock ${TARVIK_FLTK_LIBRARY} ${X11_LIBRARIES})
