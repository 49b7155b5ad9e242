# libcurl is opened on first use (http_client.cpp): only its headers here, public for the
# client state header the tests include.
velmar_library_headers(velmar_core PUBLIC libcurl)
