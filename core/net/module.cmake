# libcurl is opened on first use (http_client.cpp): only its headers here, public for the
# client state header the tests include.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_include_directories(velmar_core PUBLIC ${CURL_INCLUDE_DIRS})
target_compile_options(velmar_core PUBLIC ${CURL_CFLAGS_OTHER})
