# Provenance: SHA-256 through OpenSSL's libcrypto, opened on first use (headers only here).
velmar_library_headers(velmar_core PRIVATE libcrypto)
