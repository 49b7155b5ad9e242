# The AI client: libsecret for the API keys (opened on first use: headers only here),
# nlohmann-json for the wire format.
velmar_library_headers(velmar_core PRIVATE libsecret-1)
find_package(nlohmann_json REQUIRED)
target_link_libraries(velmar_core PUBLIC nlohmann_json::nlohmann_json)
