# velmar_library_headers(<target> <PUBLIC|PRIVATE> <pkg-config module>): the headers and
# compile flags of a library the code opens on its first use (core/util/library.hpp), so
# the target does not link it.
function(velmar_library_headers target scope module)
  string(MAKE_C_IDENTIFIER "VELMAR_HEADERS_${module}" prefix)
  pkg_check_modules(${prefix} REQUIRED ${module})
  target_include_directories(${target} ${scope} ${${prefix}_INCLUDE_DIRS})
  target_compile_options(${target} ${scope} ${${prefix}_CFLAGS_OTHER})
endfunction()
