# Makes the documentation files that the install rules put under /usr/share
# (run with "cmake -P" by a build step of CMakeLists.txt):
#
#   OUT_DIR/pagepack.1.gz  the manual page, compressed
#   OUT_DIR/changelog.gz   CHANGELOG.md in the Debian change log's format
#   OUT_DIR/copyright      the Debian copyright file (machine-readable), with
#                          the license text of LICENSE
#
# Variables: SOURCE_DIR, OUT_DIR, VERSION (the project's), CONTACT (the
# maintainer, "Name <address>").
#
# Every file compresses with "gzip -9n": no name and no time in the header,
# so the same inputs give the same bytes.
cmake_minimum_required(VERSION 3.25)

foreach(name SOURCE_DIR OUT_DIR VERSION CONTACT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "package_docs.cmake: ${name} is not set")
  endif()
endforeach()

function(gzip_to input output)
  execute_process(COMMAND gzip -9n -c "${input}" OUTPUT_FILE "${output}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${input} failed: ${status}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${OUT_DIR}")
gzip_to("${SOURCE_DIR}/docs/pagepack.1" "${OUT_DIR}/pagepack.1.gz")

# CHANGELOG.md: a "## VERSION (YYYY-MM-DD)" heading per version, then its
# changes as "- " items whose following lines are indented by two spaces.
# Each version becomes one Debian entry: "  * " items, continued with four
# spaces, signed by the maintainer on the version's date.
file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" lines ENCODING UTF-8)
set(changelog "")
set(entry_open FALSE)
set(first_version "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
    set(version "${CMAKE_MATCH_1}")
    set(date "${CMAKE_MATCH_2}")
    if(first_version STREQUAL "")
      set(first_version "${version}")
    endif()
    if(entry_open)
      string(APPEND changelog "\n -- ${CONTACT}  ${signed}\n\n")
    endif()
    execute_process(COMMAND date -u -R -d "${date} 00:00:00 UTC"
      OUTPUT_VARIABLE signed OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "CHANGELOG.md: ${date} is not a date")
    endif()
    string(APPEND changelog "pagepack (${version}) unstable; urgency=medium\n\n")
    set(entry_open TRUE)
  elseif(entry_open AND line MATCHES "^- (.*)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(entry_open AND line MATCHES "^  ([^ ].*)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  elseif(entry_open AND NOT line STREQUAL "")
    message(FATAL_ERROR "CHANGELOG.md: a line of ${version} is neither an item "
      "(\"- \") nor its continuation (two spaces): ${line}")
  endif()
endforeach()
if(NOT first_version STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the newest entry is '${first_version}', "
    "not the project's version ${VERSION}; add the entry for ${VERSION}")
endif()
string(APPEND changelog "\n -- ${CONTACT}  ${signed}\n")
file(WRITE "${OUT_DIR}/changelog" "${changelog}")
gzip_to("${OUT_DIR}/changelog" "${OUT_DIR}/changelog.gz")

# The license text of LICENSE, from its first paragraph after the copyright
# line, as a copyright file's paragraph: every line indented by one space, an
# empty line written " .".
file(READ "${SOURCE_DIR}/LICENSE" license)
string(FIND "${license}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "LICENSE: no MIT license text")
endif()
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
file(READ "${SOURCE_DIR}/LICENSE" whole)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${whole}")
set(holder "${CMAKE_MATCH_1}")
file(WRITE "${OUT_DIR}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pagepack
Upstream-Contact: ${CONTACT}

Files: *
Copyright: ${holder}
License: Expat
 ${license}
")
