# Image codecs: libpng, libjpeg-turbo, stb_image (BMP) linked; libtiff, giflib and libwebp
# opened on first use (their headers only at build time).
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(velmar_core PRIVATE PkgConfig::PNG PkgConfig::JPEG PkgConfig::STB)
velmar_library_headers(velmar_core PRIVATE libtiff-4)
velmar_library_headers(velmar_core PRIVATE libwebpdemux)
