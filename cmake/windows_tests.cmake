# The tests of the Windows build, run under wine (cmake/windows.cmake):
# GoogleTest compiled from Debian's sources in /usr/src/googletest, the unit
# tests that apply on Windows, and the end-to-end, fault and real-web tests on the
# .exe programs against the same fixture server as on Linux.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)
# The tests are listed when ctest starts, not as the build ends: the build
# needs no wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

add_executable(pagepack_unit_tests ${PAGEPACK_SHARED_UNIT_TESTS}
  ${PAGEPACK_WINDOWS_UNIT_TESTS})
# A speed test asks RE2 itself.
target_link_libraries(pagepack_unit_tests PRIVATE re2::re2)

# Small programs that the Windows file tests run beside pagepack: one holds
# a file open as an editor does, one ends a program as End task does.
add_executable(pagepack_hold_open tests/hold_open_win.cc)
add_executable(pagepack_end_task tests/end_task_win.cc)
foreach(helper pagepack_hold_open pagepack_end_task)
  target_link_options(${helper} PRIVATE -municode)
endforeach()

# The runners start every program through wine (--wrapper); the cases that
# test a POSIX mechanism are skipped there, each with its reason.
function(pagepack_add_windows_end_to_end_tests)
  add_test(NAME end_to_end
    COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e_test.py
            --binary $<TARGET_FILE:pagepack>
            --wrapper ${PAGEPACK_WINE})
  # One at a time: a program under wine costs more, and the large transfers
  # of one runner must not stall under the other's load.
  set_tests_properties(end_to_end PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
  add_test(NAME faults
    COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/faults_test.py
            --binary $<TARGET_FILE:pagepack>
            --short-limits-binary $<TARGET_FILE:pagepack_short_limits>
            --wrapper ${PAGEPACK_WINE})
  set_tests_properties(faults PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
  add_test(NAME real_web
    COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/real_web_test.py
            --binary $<TARGET_FILE:pagepack>
            --short-limits-binary $<TARGET_FILE:pagepack_short_limits>
            --wrapper ${PAGEPACK_WINE})
  set_tests_properties(real_web PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
  # The result file held open by another program and a run ended from
  # outside, beside the helpers above.
  add_test(NAME windows_files
    COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_files_test.py
            --binary $<TARGET_FILE:pagepack>
            --wrapper ${PAGEPACK_WINE})
  set_tests_properties(windows_files PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  # Windows reads the manifest, which wine does not: it must be in the
  # program, saying that the program takes long paths.
  add_test(NAME manifest
    COMMAND grep -q -a "<ws2:longPathAware>true</ws2:longPathAware>"
            $<TARGET_FILE:pagepack>)
endfunction()
