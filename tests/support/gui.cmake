# The headless interface harness, for tests of the interface library.
file(GLOB gui_support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gui/*.cpp)
add_library(velmar_gui_support STATIC ${gui_support_sources})
target_link_libraries(velmar_gui_support PUBLIC velmar_app velmar_test_support PRIVATE velmar_warnings)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
target_link_libraries(velmar_gui_support PRIVATE PkgConfig::X11)
# XTest: real-window tests press keys from their own X connection, timed by the server.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET GLOBAL xtst)
