# Local HTTP(S) servers for the tests: cpp-httplib with OpenSSL.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
target_link_libraries(velmar_test_support PUBLIC PkgConfig::HTTPLIB PkgConfig::OPENSSL)
