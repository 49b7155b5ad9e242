# The model store: libzip reads language packs (opened on first use, like libarchive
# below; their headers only at build time).
pkg_check_modules(LIBZIP REQUIRED libzip)
target_include_directories(velmar_core PRIVATE ${LIBZIP_INCLUDE_DIRS})
target_compile_options(velmar_core PRIVATE ${LIBZIP_CFLAGS_OTHER})

# The PDF engine install reads its package with libarchive; VELMAR_PDFIUM_SHA256, when
# set, is the digest the package must have.
pkg_check_modules(LIBARCHIVE REQUIRED libarchive)
target_include_directories(velmar_core PRIVATE ${LIBARCHIVE_INCLUDE_DIRS})
target_compile_options(velmar_core PRIVATE ${LIBARCHIVE_CFLAGS_OTHER})
set(VELMAR_PDFIUM_SHA256 "" CACHE STRING "SHA-256 the downloaded pdfium package must have (empty: not checked)")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/pdfium_install.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VELMAR_PDFIUM_SHA256="${VELMAR_PDFIUM_SHA256}")
