# Provenance: SHA-256 through OpenSSL's libcrypto, opened on first use (headers only here).
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_include_directories(velmar_core PRIVATE ${LIBCRYPTO_INCLUDE_DIRS})
target_compile_options(velmar_core PRIVATE ${LIBCRYPTO_CFLAGS_OTHER})
