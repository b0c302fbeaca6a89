# PagepackWriteExpectedForClang14(<output>): writes to <output> the
# libstdc++ 12 <expected>, changed so that clang 14 compiles it (see
# fuzz/CMakeLists.txt for why). Fails when the header is not the one these
# edits were made for, rather than produce a header that may be wrong.

# Replaces in `text` the exact text `from` by `to`; it must occur `times`
# times.
macro(_PagepackEditHeader from to times)
  string(LENGTH "${text}" _before)
  string(REPLACE "${from}" "${to}" text "${text}")
  string(LENGTH "${text}" _after)
  string(LENGTH "${from}" _from_size)
  string(LENGTH "${to}" _to_size)
  math(EXPR _count "(${_before} - ${_after}) / (${_from_size} - ${_to_size})")
  if(NOT _count EQUAL ${times})
    message(FATAL_ERROR
      "${original}: wanted ${times} of \"${from}\", found ${_count}")
  endif()
endmacro()

function(PagepackWriteExpectedForClang14 output)
  set(original /usr/include/c++/12/expected)
  if(NOT EXISTS ${original})
    message(FATAL_ERROR "No libstdc++ 12 header ${original}")
  endif()
  file(READ ${original} text)
  _PagepackEditHeader(
    "#if __cplusplus > 202002L && __cpp_concepts >= 202002L\n"
    "#if __cplusplus > 202002L\n" 1)
  _PagepackEditHeader("      expected(const expected&) = default;\n" "" 2)
  _PagepackEditHeader("      expected(expected&&) = default;\n" "" 2)
  _PagepackEditHeader("      constexpr ~expected() = default;\n" "" 2)
  file(WRITE ${output}.new
    "// Made from ${original} by fuzz/expected_for_clang14.cmake.\n${text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()
