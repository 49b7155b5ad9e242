# The AI client: libsecret for the API keys.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(velmar_core PRIVATE PkgConfig::LIBSECRET)
