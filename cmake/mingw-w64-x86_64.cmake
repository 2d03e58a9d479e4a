# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# flavour, which has std::thread and std::mutex) and runs what it builds under
# wine, so that ctest runs the Windows executables on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TORVANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TORVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ run time and winpthread linked in: the executables need no DLL of the
# compiler beside them, under wine or on a real desk. Built against Qt for
# Windows (tools/build-windows.sh) they share the run time Qt's DLLs load.
if(NOT TORVANE_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# Debian's wine64 keeps its loader in wine's own folder, not on PATH. Each build
# folder has a wine prefix of its own (made once by the test fixture
# "wine_prefix", see cmake/wine-prefix.sh), and wine stays quiet: no debug
# channels, no display, no offer to install Mono or Gecko, no menu entries for
# the user's desktop. Its locale is C.UTF-8 whatever the caller's: wine writes
# Windows names to the Linux disk in the locale's encoding, and under plain C a
# name beyond ASCII could not be created at all.
find_program(TORVANE_WINE_LOADER NAMES wine64 wine
             PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_DEFAULT_PATH)
find_program(TORVANE_WINE_LOADER NAMES wine64 wine)
if(TORVANE_WINE_LOADER)
  set(TORVANE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(TORVANE_WINE_ENV
      "WINEPREFIX=${TORVANE_WINE_PREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe="
      "DISPLAY=" "WAYLAND_DISPLAY=" "LC_ALL=C.UTF-8")
  # A folder of DLLs the executables load (Qt's, with the run time), as wine
  # sees it: drive Z: is the Linux root.
  if(TORVANE_WINEPATH)
    string(REPLACE "/" "\\" torvane_winepath "Z:${TORVANE_WINEPATH}")
    list(APPEND TORVANE_WINE_ENV "WINEPATH=${torvane_winepath}")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${TORVANE_WINE_ENV} ${TORVANE_WINE_LOADER})
endif()
