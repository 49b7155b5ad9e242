# The glyph lookup of the fallback fonts uses stb_truetype.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(velmar_app PRIVATE PkgConfig::STB)
