# The Windows desktop program: the portable core over the native window,
# Windows Sockets and the system tick, with its resources linked in.
if(NOT WIN32)
  return()
endif()

enable_language(RC)

add_executable(tarvik WIN32
  src/console/ui_win32.cpp
  src/console/resources/tarvik.rc
)
target_link_libraries(tarvik PRIVATE tarvik_logic tarvik_net tarvik_clock user32 gdi32)
target_include_directories(tarvik PRIVATE src src/console/resources)
# The program enters through wWinMain: the name WinMain belongs to the
# portable entry of the main loop.
if(MINGW)
  # -static: a GUI program that needs no DLL beyond those of Windows itself.
  target_link_options(tarvik PRIVATE -static -mwindows -municode)
elseif(MSVC)
  target_link_options(tarvik PRIVATE /ENTRY:wWinMainCRTStartup)
endif()
