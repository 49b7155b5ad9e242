# Provenance: SHA-256 through OpenSSL's libcrypto.
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(velmar_core PRIVATE PkgConfig::LIBCRYPTO)
