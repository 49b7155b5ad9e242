# Conversion: pugixml for the DOCX reader and writer, and libzip (opened on first use,
# its headers only at build time).
pkg_check_modules(LIBZIP REQUIRED libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
target_link_libraries(velmar_core PUBLIC PkgConfig::PUGIXML)
target_include_directories(velmar_core PRIVATE ${LIBZIP_INCLUDE_DIRS})
target_compile_options(velmar_core PRIVATE ${LIBZIP_CFLAGS_OTHER})
