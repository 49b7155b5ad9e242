# The model store: libzip reads language packs.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(velmar_core PRIVATE PkgConfig::LIBZIP)

# The PDF engine install reads its package with libarchive; VELMAR_PDFIUM_SHA256, when
# set, is the digest the package must have.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(velmar_core PRIVATE PkgConfig::LIBARCHIVE)
set(VELMAR_PDFIUM_SHA256 "" CACHE STRING "SHA-256 the downloaded pdfium package must have (empty: not checked)")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/pdfium_install.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VELMAR_PDFIUM_SHA256="${VELMAR_PDFIUM_SHA256}")
