/*
 * Loads shared libraries at run time and looks up their symbols, keeping the outcome for each file
 * name as long as the process runs.
 */
#include "core/util/library.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace velmar {

std::expected<void*, std::string> open_library(const char* file) {
  static std::mutex lock;
  static std::map<std::string, std::expected<void*, std::string>, std::less<>> opened;
  std::lock_guard guard(lock);
  // Failures are kept too: a name that did not load gives the same error on later calls, without
  // another dlopen.
  if (auto it = opened.find(file); it != opened.end()) return it->second;
  // Local: a library's names never stand in for another's.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  std::expected<void*, std::string> result = handle;
  if (handle == nullptr) {
    const char* why = ::dlerror();
    result = std::unexpected(std::string("cannot load ") + file + ": " + (why ? why : "unknown error"));
  }
  return opened.emplace(file, std::move(result)).first->second;
}

void* library_symbol(void* handle, const char* name) { return ::dlsym(handle, name); }

}  // namespace velmar
