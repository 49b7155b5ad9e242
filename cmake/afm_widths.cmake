# Turns the advance widths of a Type 1 font's AFM file into a C++ table for the
# WinAnsiEncoding codes 32-126 (codes 39 and 96 name quotesingle and grave there).
#
#   cmake -DAFM=<file.afm> -DOUT=<file.inc> -P afm_widths.cmake
file(STRINGS ${AFM} lines REGEX "^C -?[0-9]+ ; WX [0-9]+ ; N [A-Za-z0-9_.]+ ;")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^C (-?[0-9]+) ; WX ([0-9]+) ; N ([A-Za-z0-9_.]+) ;" _ "${line}")
  set(width_of_${CMAKE_MATCH_3} ${CMAKE_MATCH_2})
  if(CMAKE_MATCH_1 GREATER_EQUAL 32 AND CMAKE_MATCH_1 LESS_EQUAL 126)
    set(glyph_at_${CMAKE_MATCH_1} ${CMAKE_MATCH_3})
  endif()
endforeach()
set(glyph_at_39 quotesingle)
set(glyph_at_96 grave)
set(rows "")
foreach(code RANGE 32 126)
  set(glyph ${glyph_at_${code}})
  if(NOT DEFINED width_of_${glyph})
    message(FATAL_ERROR "${AFM} has no width for code ${code} (${glyph})")
  endif()
  string(APPEND rows "    ${width_of_${glyph}},  // ${code} ${glyph}\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from ${AFM} by cmake/afm_widths.cmake.\n{\n${rows}}\n")
file(RENAME ${OUT}.tmp ${OUT})
