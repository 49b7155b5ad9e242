# Conversion: pugixml for the DOCX reader and writer, and libzip (opened on first use,
# its headers only at build time).
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
target_link_libraries(velmar_core PUBLIC PkgConfig::PUGIXML)
velmar_library_headers(velmar_core PRIVATE libzip)
# libxml2's HTML parser reads imported HTML chunks (opened on first use too).
velmar_library_headers(velmar_core PRIVATE libxml-2.0)
