pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(velmar_core PUBLIC PkgConfig::CURL)
