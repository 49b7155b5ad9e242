# OCR: tesseract 5 and leptonica.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
# gomp: page workers switch tesseract's own OpenMP threads off in their threads.
target_link_libraries(velmar_core PRIVATE PkgConfig::TESSERACT PkgConfig::LEPT gomp)
