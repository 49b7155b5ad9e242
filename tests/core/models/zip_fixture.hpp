// ZIP archives written with libzip at test time: files, folders and symlink entries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace velmar::test {

struct ZipMember {
  enum Kind { File, Folder, Symlink };
  std::string name;
  std::string data;
  Kind kind = File;
};

inline void make_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const ZipMember& m : members) {
    if (m.kind == ZipMember::Folder) {
      ASSERT_GE(zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    const zip_int64_t i = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << m.name << ": " << zip_strerror(za);
    if (m.kind == ZipMember::Symlink)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

}  // namespace velmar::test
