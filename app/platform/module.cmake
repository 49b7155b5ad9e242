# The file manager is asked over the session bus through GDBus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(velmar_app PRIVATE PkgConfig::GIO)
# The drag watcher reads the window's X11 event queue.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(velmar_app PRIVATE PkgConfig::X11)
