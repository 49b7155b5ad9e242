# velmar_read_define(<header> <macro> <var> <package>): the number of the header's
# `#define <macro> <n>` into <var>; the build stops when the header is missing, naming the
# package scripts/setup installs it from.
function(velmar_read_define header macro var package)
  if(NOT EXISTS ${header})
    message(FATAL_ERROR "${header} not found (scripts/setup installs ${package})")
  endif()
  file(STRINGS ${header} line REGEX "^#define ${macro} +[0-9]+")
  string(REGEX REPLACE "^#define ${macro} +([0-9]+).*" "\\1" value "${line}")
  set(${var} "${value}" PARENT_SCOPE)
endfunction()
