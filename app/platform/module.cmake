# The file manager is asked over the session bus through GDBus (GIO opened on first use:
# headers only here; tests that run a bus of their own link PkgConfig::GIO).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_include_directories(velmar_app PRIVATE ${GIO_INCLUDE_DIRS})
target_compile_options(velmar_app PRIVATE ${GIO_CFLAGS_OTHER})
# The drag watcher reads the window's X11 event queue.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(velmar_app PRIVATE PkgConfig::X11)
