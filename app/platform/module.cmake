# The file manager is asked over the session bus through GDBus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(velmar_app PRIVATE PkgConfig::GIO)
