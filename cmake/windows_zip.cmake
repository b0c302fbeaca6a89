# Makes the Windows release zip (run with "cmake -P" by a build step of
# CMakeLists.txt): pagepack.exe, stripped, with the text files a user of the
# program gets, their lines ended in CRLF for Notepad.
#
# Variables: SOURCE_DIR, BINARY_DIR, EXE (the built program), STRIP (the
# cross toolchain's strip), ZIP (the archive to make).
cmake_minimum_required(VERSION 3.25)

foreach(name SOURCE_DIR BINARY_DIR EXE STRIP ZIP)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "windows_zip.cmake: ${name} is not set")
  endif()
endforeach()

get_filename_component(stage "${ZIP}" NAME_WLE)
set(stage "${BINARY_DIR}/${stage}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")

file(COPY_FILE "${EXE}" "${stage}/pagepack.exe")
execute_process(COMMAND "${STRIP}" --strip-unneeded "${stage}/pagepack.exe"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${STRIP} pagepack.exe failed: ${status}")
endif()

function(copy_with_crlf input output)
  file(READ "${input}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${output}" "${text}")
endfunction()

copy_with_crlf("${BINARY_DIR}/README-windows.txt" "${stage}/README.txt")
copy_with_crlf("${SOURCE_DIR}/CHANGELOG.md" "${stage}/CHANGELOG.txt")
copy_with_crlf("${SOURCE_DIR}/LICENSE" "${stage}/LICENSE.txt")
copy_with_crlf("${SOURCE_DIR}/THIRD-PARTY-NOTICES.txt"
  "${stage}/THIRD-PARTY-NOTICES.txt")

set(files pagepack.exe README.txt CHANGELOG.txt LICENSE.txt
  THIRD-PARTY-NOTICES.txt)
file(REMOVE "${ZIP}.part")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf "${ZIP}.part" --format=zip ${files}
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the zip of ${stage} failed: ${status}")
endif()
file(RENAME "${ZIP}.part" "${ZIP}")
