# The PDF engine binding loads libpdfium.so at run time.
target_link_libraries(velmar_core PUBLIC ${CMAKE_DL_LIBS})
# The object model compresses through zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(velmar_core PUBLIC ZLIB::ZLIB)

# The reading module: qpdf and our code that calls it, opened by read_pdf on the first
# read. It takes the object model from velmar_core's archive into a private copy (every
# symbol hidden but its entry point) and sits beside the program.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
add_library(velmar-pdf-reader MODULE ${CMAKE_CURRENT_LIST_DIR}/qpdf_reader.cpp)
set_target_properties(velmar-pdf-reader PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(velmar-pdf-reader PRIVATE velmar_core PkgConfig::QPDF velmar_warnings)
# Only the libraries the module calls are named in it (velmar_core's others are not).
# GNU ld takes from the archive only the members the module refers to (the object model,
# its parser, UTF-8); mold 1.10 takes nearly all of them into a shared library, and with
# them tesseract, curl and libsecret.
target_link_options(velmar-pdf-reader PRIVATE -fuse-ld=bfd -Wl,--exclude-libs,ALL -Wl,--as-needed)
# Tests and benchmarks below the build folder take the module from there.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/pdf_reader.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VELMAR_PDF_READER_BUILD_DIR="${CMAKE_BINARY_DIR}")
