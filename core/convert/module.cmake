# Conversion: libzip and pugixml for the DOCX reader and writer.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
target_link_libraries(velmar_core PUBLIC PkgConfig::PUGIXML PRIVATE PkgConfig::LIBZIP)
