# The PDF engine binding loads libpdfium.so at run time.
target_link_libraries(velmar_core PUBLIC ${CMAKE_DL_LIBS})
# The object model reads through qpdf and compresses through zlib.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
find_package(ZLIB REQUIRED)
target_link_libraries(velmar_core PUBLIC PkgConfig::QPDF ZLIB::ZLIB)
