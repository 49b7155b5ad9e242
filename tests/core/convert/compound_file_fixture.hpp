// OLE compound files for the tests, laid out as the format has them: 512-byte sectors,
// the FAT first, then the directory, the mini FAT, the mini stream (streams below 4096
// bytes, in 64-byte sectors) and the larger streams in sectors of their own. Every
// stream is a child of the root.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmar::test {

struct CompoundStream {
  std::u16string name;
  std::string bytes;
};

// Works in two passes: the first sizes every region so that all sector numbers are known, the
// second writes into a zeroed buffer of the final length.
inline std::string compound_file(const std::vector<CompoundStream>& streams) {
  constexpr std::size_t kSector = 512, kMini = 64, kCutoff = 4096;
  constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD;
  const auto put16 = [](std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
  };
  const auto put32 = [&](std::string& s, std::size_t at, std::uint32_t v) {
    put16(s, at, static_cast<std::uint16_t>(v));
    put16(s, at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  // Rounds up: 65 bytes in units of 64 take 2, and 0 bytes take none.
  const auto sectors = [](std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit; };

  // Where each stream starts: a mini sector, or a sector counted from the data's first.
  std::string mini_stream;
  std::vector<std::uint32_t> mini_fat, starts;
  std::size_t large_sectors = 0;
  for (const CompoundStream& s : streams) {
    if (s.bytes.size() < kCutoff) {
      // Exact because the mini stream is padded to a whole mini sector after each stream. An empty
      // stream adds nothing, so it shares its start with the next small one.
      starts.push_back(static_cast<std::uint32_t>(mini_stream.size() / kMini));
      const std::size_t n = sectors(s.bytes.size(), kMini);
      // Each entry holds the index of the next mini sector. A first stream of 150 bytes takes
      // three and gives 1, 2, kEnd.
      for (std::size_t i = 0; i < n; ++i)
        mini_fat.push_back(i + 1 < n ? static_cast<std::uint32_t>(mini_fat.size() + 1) : kEnd);
      mini_stream += s.bytes;
      mini_stream.resize(sectors(mini_stream.size(), kMini) * kMini, '\0');
    } else {
      starts.push_back(static_cast<std::uint32_t>(large_sectors));
      large_sectors += sectors(s.bytes.size(), kSector);
    }
  }
  // The extra entry is the root. At 128 bytes an entry, three streams fill one sector and a fourth
  // needs another.
  const std::size_t dir_n = sectors((streams.size() + 1) * 128, kSector);
  const std::size_t mini_fat_n = sectors(mini_fat.size() * 4, kSector);
  const std::size_t mini_n = sectors(mini_stream.size(), kSector);
  const std::size_t data_n = dir_n + mini_fat_n + mini_n + large_sectors;
  // The FAT must also cover its own sectors, at 128 entries each: one is enough for 127 data
  // sectors, while 128 need two.
  std::size_t fat_n = 1;
  while (fat_n * (kSector / 4) < fat_n + data_n) ++fat_n;
  const auto dir_at = static_cast<std::uint32_t>(fat_n), mini_fat_at = static_cast<std::uint32_t>(dir_at + dir_n);
  const auto mini_at = static_cast<std::uint32_t>(mini_fat_at + mini_fat_n);
  const auto large_at = static_cast<std::uint32_t>(mini_at + mini_n);

  std::string f((1 + fat_n + data_n) * kSector, '\0');
  // The header fills the first 512 bytes, so sector 0 begins at byte 512.
  const auto sector = [&](std::size_t n) { return (n + 1) * kSector; };
  f.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(f, 0x18, 0x3E);
  put16(f, 0x1A, 3);
  put16(f, 0x1C, 0xFFFE);
  // Sector sizes are stored as powers of two: 9 for 512 here, 6 for 64 below.
  put16(f, 0x1E, 9);
  put16(f, 0x20, 6);
  put32(f, 0x2C, static_cast<std::uint32_t>(fat_n));
  put32(f, 0x30, dir_at);
  put32(f, 0x38, kCutoff);
  put32(f, 0x3C, mini_fat_n ? mini_fat_at : kEnd);
  put32(f, 0x40, static_cast<std::uint32_t>(mini_fat_n));
  put32(f, 0x44, kEnd);
  // The FAT occupies sectors 0 to fat_n - 1. Only these 109 slots list its sectors, so the whole
  // file must fit in 109 * 128 = 13952 sectors.
  for (std::size_t i = 0; i < 109; ++i) put32(f, 0x4C + 4 * i, i < fat_n ? static_cast<std::uint32_t>(i) : kFree);

  // The FAT: its own sectors, then each run of sectors chained.
  std::vector<std::uint32_t> fat(fat_n * (kSector / 4), kFree);
  for (std::size_t i = 0; i < fat_n; ++i) fat[i] = kFatSector;
  // A run of zero sectors writes nothing, so empty regions need no check.
  const auto chain = [&](std::uint32_t first, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) fat[first + i] = i + 1 < n ? static_cast<std::uint32_t>(first + i + 1) : kEnd;
  };
  chain(dir_at, dir_n);
  chain(mini_fat_at, mini_fat_n);
  chain(mini_at, mini_n);
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (streams[i].bytes.size() >= kCutoff) {
      chain(large_at + starts[i], sectors(streams[i].bytes.size(), kSector));
      // Replaces exactly as many bytes as it inserts, so later offsets hold and the rest of the
      // last sector stays zero.
      f.replace(sector(large_at + starts[i]), streams[i].bytes.size(), streams[i].bytes);
    }
  for (std::size_t i = 0; i < fat.size(); ++i) put32(f, sector(0) + 4 * i, fat[i]);
  for (std::size_t i = 0; i < mini_fat_n * (kSector / 4); ++i)
    put32(f, sector(mini_fat_at) + 4 * i, i < mini_fat.size() ? mini_fat[i] : kFree);
  // With no small streams this inserts nothing; the position may then equal the buffer's size,
  // which replace allows.
  f.replace(sector(mini_at), mini_stream.size(), mini_stream);

  const auto entry = [&](std::size_t n, const std::u16string& name, std::uint8_t type, std::uint32_t child,
                         std::uint32_t right, std::uint32_t start, std::size_t size) {
    const std::size_t at = sector(dir_at) + 128 * n;
    for (std::size_t i = 0; i < name.size(); ++i) put16(f, at + 2 * i, name[i]);
    // The length is in bytes and counts the terminator: "Workbook" gives 18. The name field has 64
    // bytes, so a name can have at most 31 units.
    put16(f, at + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
    f[at + 66] = static_cast<char>(type);
    f[at + 67] = 1;  // black
    put32(f, at + 68, kFree);
    put32(f, at + 72, right);
    put32(f, at + 76, child);
    put32(f, at + 116, start);
    put32(f, at + 120, static_cast<std::uint32_t>(size));
  };
  // The root's start and size describe the mini stream, through which small streams are found.
  entry(0, u"Root Entry", 5, streams.empty() ? kFree : 1, kFree, mini_n ? mini_at : kEnd, mini_stream.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const bool large = streams[i].bytes.size() >= kCutoff;
    // Siblings are linked only to the right, in the caller's order: 1 to 2 to 3, with the last
    // ending in kFree. The start is a file sector for a large stream but a mini sector for a small
    // one.
    entry(i + 1, streams[i].name, 2, kFree, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree,
          large ? large_at + starts[i] : starts[i], streams[i].bytes.size());
  }
  return f;
}

}  // namespace velmar::test
