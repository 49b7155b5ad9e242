# Image codecs: libpng, libjpeg-turbo, libtiff, giflib, stb_image (BMP).
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(velmar_core PRIVATE PkgConfig::PNG PkgConfig::JPEG PkgConfig::TIFF PkgConfig::STB gif)
