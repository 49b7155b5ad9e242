# OCR: tesseract 5 and leptonica.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
target_link_libraries(velmar_core PRIVATE PkgConfig::TESSERACT PkgConfig::LEPT)
