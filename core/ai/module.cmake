# The AI client: libsecret for the API keys, nlohmann-json for the wire format.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(velmar_core PRIVATE PkgConfig::LIBSECRET)
find_package(nlohmann_json REQUIRED)
target_link_libraries(velmar_core PUBLIC nlohmann_json::nlohmann_json)
