# The terminal front-end: the `tarvik` program for Linux and other
# Unix-like systems, drawn with ncurses.

# What the front-end does that needs no terminal (screen cells, line
# placement, typed keys). Portable, so the unit tests have it everywhere.
add_library(tarvik_terminal_text OBJECT src/console/terminal_text.cpp)
target_include_directories(tarvik_terminal_text PUBLIC src)

if(NOT WIN32)
  set(CURSES_NEED_NCURSES TRUE)
  set(CURSES_NEED_WIDE TRUE)
  find_package(Curses)
  if(CURSES_FOUND)
    add_executable(tarvik src/console/ui_terminal.cpp src/console/quit_message.cpp
    src/console/resource_strings.cpp)
    target_include_directories(tarvik PRIVATE ${CURSES_INCLUDE_DIRS})
    target_link_libraries(tarvik PRIVATE
      tarvik_logic tarvik_net tarvik_clock tarvik_terminal_text ${CURSES_LIBRARIES})
  else()
    message(STATUS "ncurses with wide characters not found: the terminal front-end is not built")
  endif()
endif()
