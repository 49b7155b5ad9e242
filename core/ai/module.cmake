# The AI client: libsecret for the API keys (opened on first use: headers only here),
# nlohmann-json for the wire format.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_include_directories(velmar_core PRIVATE ${LIBSECRET_INCLUDE_DIRS})
target_compile_options(velmar_core PRIVATE ${LIBSECRET_CFLAGS_OTHER})
find_package(nlohmann_json REQUIRED)
target_link_libraries(velmar_core PUBLIC nlohmann_json::nlohmann_json)
