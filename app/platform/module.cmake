# The file manager is asked over the session bus through GDBus (GIO opened on first use:
# headers only here; tests that run a bus of their own link PkgConfig::GIO).
velmar_library_headers(velmar_app PRIVATE gio-2.0)
# The drag watcher reads the window's X11 event queue.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(velmar_app PRIVATE PkgConfig::X11)
