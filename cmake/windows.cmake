# The 64-bit Windows build, cross-compiled with MinGW-w64
# (cmake/mingw-w64-x86_64.cmake; scripts/build-windows.sh sets it all up).
#
# The libraries are linked statically from the prefix of cross-built ones in
# CMAKE_PREFIX_PATH, under the names the rest of the build uses on Linux, so
# that the targets above platform/ are the same on both: libcurl and RE2
# through their CMake packages, Boost.URL compiled from Debian's headers into
# a library of its own. The platform library takes the Windows file beside
# each POSIX one.
# The program's manifest is a resource (driver/main_win.rc).
enable_language(RC)

find_package(CURL CONFIG REQUIRED)
find_package(re2 CONFIG REQUIRED)

add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)

# Only Debian's boost folder is on the include path (a link to it in the
# prefix), never the build machine's /usr/include.
find_path(PAGEPACK_BOOST_INCLUDE boost/url.hpp PATH_SUFFIXES boost-include
  REQUIRED)
add_library(pagepack_boost_url STATIC platform/boost_url_win.cc)
target_include_directories(pagepack_boost_url SYSTEM PUBLIC
  ${PAGEPACK_BOOST_INCLUDE})
target_compile_definitions(pagepack_boost_url PUBLIC BOOST_URL_NO_LIB
  PRIVATE NDEBUG)
add_library(Boost::url ALIAS pagepack_boost_url)

add_library(pagepack_platform STATIC
  platform/ca_store_win.cc
  platform/command_line_win.cc
  platform/console.cc
  platform/console_win.cc
  platform/content_coding.cc
  platform/file_names_win.cc
  platform/files_win.cc
  platform/home.cc
  platform/home_win.cc
  platform/memory_win.cc
  platform/network.cc
  platform/http_client.cc
  platform/scheme.cc
  platform/idn_win.cc
  platform/url.cc
  platform/utf16_win.cc
  platform/utf8.cc
)
# IdnToAscii.
target_link_libraries(pagepack_platform PRIVATE normaliz)
# The content codings: gzip and deflate through MinGW-w64's zlib; no br or
# zstd, which the requests then do not ask for.
find_package(ZLIB REQUIRED)
target_link_libraries(pagepack_platform PRIVATE ZLIB::ZLIB)

# The Windows-only unit tests; the shared ones are listed in CMakeLists.txt.
set(PAGEPACK_WINDOWS_UNIT_TESTS
  driver/options_win_test.cc
  driver/result_file_win_test.cc
  platform/ca_store_win_test.cc
  platform/console_win_test.cc
  platform/file_names_win_test.cc
  platform/files_win_test.cc
)

# Programs of the build run under wine, through a script of the build
# folder that gives them the build's own wine prefix (see tests/wine.sh).
set(PAGEPACK_WINE "${CMAKE_BINARY_DIR}/wine.sh")
configure_file(tests/wine.sh.in "${PAGEPACK_WINE}" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PAGEPACK_WINE}")
