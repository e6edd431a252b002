# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the "posix"
# thread model, so that std::thread works). Programs built this way run
# under Wine, which CTest uses to run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SALVENDA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SALVENDA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SALVENDA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SALVENDA_MINGW_PREFIX}-windres)
set(CMAKE_AR ${SALVENDA_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SALVENDA_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers for Windows only, never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${SALVENDA_MINGW_PREFIX} ${SALVENDA_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SALVENDA_WINE NAMES wine64 wine)
if(SALVENDA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SALVENDA_WINE})
endif()
