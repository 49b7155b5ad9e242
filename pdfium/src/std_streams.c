/* The static archives linked into this library were compiled for executables: they
   reach the C library's stdout and stderr directly, which a shared object cannot. These
   hidden copies serve them and point at the C library's streams once it is loaded. */
#include <dlfcn.h>

__attribute__((visibility("hidden"))) void* stdout;
__attribute__((visibility("hidden"))) void* stderr;

__attribute__((constructor)) static void bind_std_streams(void) {
  void** out = (void**)dlsym(RTLD_DEFAULT, "stdout");
  void** err = (void**)dlsym(RTLD_DEFAULT, "stderr");
  stdout = out ? *out : 0;
  stderr = err ? *err : 0;
}
