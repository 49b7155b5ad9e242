// ZIP archives written at test time: files, folders and symlink entries (libzip), and
// packs of large members of zeros (zlib).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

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

// A ZIP of `copies` members "m0.traineddata", ... of `mib` MiB each: `head`, then zeros.
// The deflated data is made once, in 1 MiB blocks that each start afresh (a full flush),
// and repeated, so a pack of gigabytes takes a few MB and a moment.
inline void make_zip_of_zeros(const std::filesystem::path& path, const std::string& head, std::uint32_t mib, int copies) {
  constexpr std::size_t kBlock = 1 << 20;
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const auto deflated = [&](const std::string& in, int flush) {
    std::string out(kBlock + (kBlock >> 10) + 1024, '\0');  // above deflate's bound for a block
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&zs, flush), Z_STREAM_ERROR);
    EXPECT_EQ(zs.avail_in, 0u);
    EXPECT_GT(zs.avail_out, 0u);
    out.erase(out.size() - zs.avail_out);
    return out;
  };
  std::string first = head;
  first.resize(kBlock, '\0');
  const std::string zeros(kBlock, '\0');
  const std::string first_out = deflated(first, Z_FULL_FLUSH);
  const std::string zeros_out = deflated(zeros, Z_FULL_FLUSH);
  std::string data = first_out;
  for (std::uint32_t i = 1; i < mib; ++i) data += zeros_out;
  data += deflated("", Z_FINISH);
  deflateEnd(&zs);
  const auto crc_of = [](const std::string& b) { return crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())); };
  uLong crc = crc_of(first);
  const uLong zeros_crc = crc_of(zeros);
  for (std::uint32_t i = 1; i < mib; ++i) crc = crc32_combine(crc, zeros_crc, static_cast<z_off_t>(kBlock));

  std::string out, central;
  const auto put = [](std::string& s, std::uint64_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) s += static_cast<char>((v >> (8 * b)) & 0xff);
  };
  const std::uint64_t size = std::uint64_t{mib} * kBlock;
  for (int i = 0; i < copies; ++i) {
    const std::string name = "m" + std::to_string(i) + ".traineddata";
    const std::uint64_t offset = out.size();
    // Local and central headers: version 2.0, no flags, deflate, 1980-01-01, crc, sizes, name.
    for (std::string* h : {&out, &central}) {
      put(*h, h == &out ? 0x04034b50 : 0x02014b50, 4);
      if (h == &central) put(*h, 20, 2);
      for (std::uint64_t v : {20, 0, 8, 0, 0x21}) put(*h, v, 2);
      put(*h, crc, 4);
      put(*h, data.size(), 4);
      put(*h, size, 4);
      put(*h, name.size(), 2);
      put(*h, 0, 2);
      if (h == &central) {
        for (int bytes : {2, 2, 2, 4}) put(*h, 0, bytes);  // comment length, disk, attributes
        put(*h, offset, 4);
      }
      *h += name;
    }
    out += data;
  }
  const std::uint64_t central_at = out.size();
  out += central;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, static_cast<std::uint64_t>(copies), 2);
  put(out, static_cast<std::uint64_t>(copies), 2);
  put(out, central.size(), 4);
  put(out, central_at, 4);
  put(out, 0, 2);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(out.data(), 1, out.size(), f), out.size());
  ASSERT_EQ(std::fclose(f), 0);
}

}  // namespace velmar::test
