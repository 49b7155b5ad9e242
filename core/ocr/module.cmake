# OCR: tesseract 5 through its C API, opened on the first recognition
# (tesseract_library.hpp); the build uses its headers only.
velmar_library_headers(velmar_core PRIVATE tesseract)
