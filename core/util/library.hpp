// System libraries that only some jobs use, opened on their first use: the program's
// start does not wait for the loader to map them and everything they depend on.
#pragma once

#include <expected>
#include <string>
#include <type_traits>

#include <fmt/format.h>

namespace velmar {

// Opens `file` (an installed library name found by the loader's search, or an absolute
// path) once per process; it stays open. The loader's reason when it cannot.
std::expected<void*, std::string> open_library(const char* file);

// The address of `name` in the opened library or in what it depends on; null if none.
void* library_symbol(void* handle, const char* name);

// Fills every entry point of `table` (see VELMAR_LIBRARY_ENTRIES) from `handle`. The
// name of the first entry point the library lacks, or empty when all are bound.
template <typename Table>
std::string bind_entries(void* handle, Table& table) {
  std::string missing;
  table.each([&](const char* name, auto& entry) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(library_symbol(handle, name));
    if (entry == nullptr && missing.empty()) missing = name;
  });
  return missing;
}

// Opens `file` and binds every entry point of a `Table`, or why it cannot.
template <typename Table>
std::expected<Table, std::string> bind_library(const char* file) {
  const auto handle = open_library(file);
  if (!handle) return std::unexpected(handle.error());
  Table t;
  if (std::string missing = bind_entries(*handle, t); !missing.empty())
    return std::unexpected(fmt::format("cannot load {}: it has no entry point {}", file, missing));
  return t;
}

// The table of a library's entry points, bound once per process from `Table::file`, or
// why it cannot be. A table is a struct with `static constexpr const char* file` and
// VELMAR_LIBRARY_ENTRIES(list).
template <typename Table>
std::expected<const Table*, std::string> bound_library() {
  static const std::expected<Table, std::string> table = bind_library<Table>(Table::file);
  if (!table) return std::unexpected(table.error());
  return &*table;
}

}  // namespace velmar

// One function-pointer member per C entry point of `list`, a macro that applies its
// argument to each name, and the each() that binds them:
//   #define VELMAR_ZIP_ENTRIES(X) X(zip_open) X(zip_close)
//   struct ZipLibrary { static constexpr const char* file = "libzip.so.4"; VELMAR_LIBRARY_ENTRIES(VELMAR_ZIP_ENTRIES) };
#define VELMAR_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define VELMAR_LIBRARY_BIND(name) f(#name, name);
#define VELMAR_LIBRARY_ENTRIES(list) \
  list(VELMAR_LIBRARY_MEMBER)        \
  template <typename F>              \
  void each(F&& f) {                 \
    list(VELMAR_LIBRARY_BIND)        \
  }
