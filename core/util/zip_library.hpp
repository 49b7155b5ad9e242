// libzip's entry points, opened on first use: the DOCX reader and writer
// (core/convert) and the language pack import (core/models) share one table.
#pragma once

#include <zip.h>

#include "core/util/library.hpp"

namespace velmar {

#define VELMAR_ZIP_ENTRIES(X)                                                                                  \
  X(zip_close) X(zip_discard) X(zip_error_fini) X(zip_error_init) X(zip_error_init_with_code)                 \
  X(zip_error_strerror) X(zip_fclose) X(zip_fdopen) X(zip_file_add) X(zip_file_get_external_attributes) X(zip_file_replace)       \
  X(zip_file_strerror) X(zip_fopen_index) X(zip_fread) X(zip_get_name) X(zip_get_num_entries)                 \
  X(zip_name_locate) X(zip_open) X(zip_open_from_source) X(zip_source_buffer) X(zip_source_buffer_create)                 \
  X(zip_source_close) X(zip_source_error) X(zip_source_filep_create) X(zip_source_free) X(zip_source_keep)    \
  X(zip_source_open) X(zip_source_read) X(zip_source_stat) X(zip_stat_index) X(zip_stat_init) X(zip_strerror)

struct ZipLibrary {
  static constexpr const char* file = "libzip.so.4";
  VELMAR_LIBRARY_ENTRIES(VELMAR_ZIP_ENTRIES)
};

}  // namespace velmar
