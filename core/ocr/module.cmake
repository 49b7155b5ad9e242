# OCR: tesseract 5 through its C API, opened on the first recognition
# (tesseract_library.hpp); the build uses its headers only.
pkg_check_modules(TESSERACT REQUIRED tesseract)
target_include_directories(velmar_core PRIVATE ${TESSERACT_INCLUDE_DIRS})
target_compile_options(velmar_core PRIVATE ${TESSERACT_CFLAGS_OTHER})
