# The model store: libzip reads language packs (opened on first use, like libarchive
# below; their headers only at build time).
velmar_library_headers(velmar_core PRIVATE libzip)

# The PDF engine install reads its package with libarchive; VELMAR_PDFIUM_SHA256, when
# set, is the digest the package must have.
velmar_library_headers(velmar_core PRIVATE libarchive)
set(VELMAR_PDFIUM_SHA256 "" CACHE STRING "SHA-256 the downloaded pdfium package must have (empty: not checked)")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/pdfium_install.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VELMAR_PDFIUM_SHA256="${VELMAR_PDFIUM_SHA256}")
