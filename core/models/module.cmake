# The model store: libzip reads language packs.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(velmar_core PRIVATE PkgConfig::LIBZIP)
