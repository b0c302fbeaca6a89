# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers (the
# POSIX thread model, whose C++ runtime has std::thread and friends).
#
# Libraries are looked for in the MinGW-w64 system root and in the folders of
# CMAKE_PREFIX_PATH (the cross-built dependency cache), never on the build
# machine; programs, such as code generators, come from the build machine.
# Everything links statically, so that the program is one file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PAGEPACK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PAGEPACK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PAGEPACK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PAGEPACK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PAGEPACK_MINGW_TRIPLE})
# A prefix of cross-built libraries is a root of its own, searched as it is.
if(CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only: zlib's import library (libz.dll.a) must not be
# picked, by libcurl's build or by the program's.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_LIBRARY /usr/${PAGEPACK_MINGW_TRIPLE}/lib/libz.a
    CACHE FILEPATH "zlib, linked statically")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
