#include "core/convert/compound_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmar {
namespace {

constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::size_t kHeaderBytes = 512, kEntryBytes = 128, kHeaderFatEntries = 109;
constexpr std::uint32_t kLastSector = 0xFFFFFFF9;  // larger values mark the end of a chain and the like
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
// Root-level entries looked at, at most: real documents hold a few dozen.
constexpr std::size_t kMaxRootEntries = 1 << 16;

std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t u32(std::string_view s, std::size_t at) { return u16(s, at) | std::uint32_t{u16(s, at + 2)} << 16; }

struct Entry {
  std::uint32_t start = 0;
  std::uint64_t size = 0;
};

// A chain of sectors, followed as far as it is asked for.
struct Chain {
  std::vector<std::uint32_t> sectors;
  bool ended = false;
};

class Reader {
 public:
  // The reader of the compound file on `fd`, or none where its header is not one.
  static std::optional<Reader> open(int fd, std::string_view header, std::uint64_t file_size) {
    Reader r(fd, file_size);
    const std::uint16_t major = u16(header, 0x1A), shift = u16(header, 0x1E), mini_shift = u16(header, 0x20);
    if (u16(header, 0x1C) != 0xFFFE || (shift != 9 && shift != 12) || mini_shift != 6 || (major != 3 && major != 4))
      return std::nullopt;
    r.shift_ = shift;
    r.mini_shift_ = mini_shift;
    r.wide_sizes_ = major == 4;
    r.cutoff_ = u32(header, 0x38);
    r.directory_.sectors = {u32(header, 0x30)};
    r.mini_fat_.sectors = {u32(header, 0x3C)};
    // FAT sectors past what the file's sectors need describe nothing.
    const std::size_t per_sector = r.sector_bytes() / 4;
    const std::uint64_t needed = (file_size >> shift) / per_sector + 1;
    const std::uint64_t fat_sectors = std::min<std::uint64_t>(u32(header, 0x2C), needed);
    for (std::size_t i = 0; i < kHeaderFatEntries && r.fat_.size() < fat_sectors; ++i)
      r.fat_.push_back(u32(header, 0x4C + 4 * i));
    std::string difat(r.sector_bytes(), '\0');
    for (std::uint32_t s = u32(header, 0x44); r.fat_.size() < fat_sectors && s <= kLastSector;) {
      if (!r.read_sector(s, 0, difat)) break;
      for (std::size_t i = 0; i + 1 < per_sector && r.fat_.size() < fat_sectors; ++i) r.fat_.push_back(u32(difat, 4 * i));
      s = u32(difat, 4 * (per_sector - 1));
    }
    return r;
  }

  // The root-level stream named `name` (ASCII), names compared without case.
  std::optional<Entry> root_stream(std::string_view name) {
    std::string root(kEntryBytes, '\0');
    if (!read_entry(0, root)) return std::nullopt;
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::uint32_t> pending = {u32(root, 76)};
    std::string e(kEntryBytes, '\0');
    while (!pending.empty() && seen.size() < kMaxRootEntries) {
      const std::uint32_t id = pending.back();
      pending.pop_back();
      if (id == kNoEntry || !seen.insert(id).second || !read_entry(id, e)) continue;
      pending.push_back(u32(e, 68));
      pending.push_back(u32(e, 72));
      if (e[66] == 2 && names(e, name)) {
        const std::uint64_t size = wide_sizes_ ? (u32(e, 120) | std::uint64_t{u32(e, 124)} << 32) : u32(e, 120);
        return Entry{u32(e, 116), size};
      }
    }
    return std::nullopt;
  }

  // Up to `most` bytes from the start of the stream; fewer where its chain ends early.
  std::string read(const Entry& entry, std::size_t most) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, most));
    const bool mini = entry.size < cutoff_;
    const std::size_t piece = mini ? std::size_t{1} << mini_shift_ : sector_bytes();
    std::string out(want, '\0');
    std::uint32_t sector = entry.start;
    for (std::size_t done = 0; done < want; done += piece) {
      std::string bytes(std::min(piece, want - done), '\0');
      const bool read = mini ? read_mini_sector(sector, bytes) : read_sector(sector, 0, bytes);
      const auto next = mini ? mini_fat_next(sector) : fat_next(sector);
      if (!read) return out.substr(0, done);
      out.replace(done, bytes.size(), bytes);
      if (!next) return out.substr(0, done + bytes.size());
      sector = *next;
    }
    return out;
  }

 private:
  Reader(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}

  std::size_t sector_bytes() const { return std::size_t{1} << shift_; }

  bool read_at(std::uint64_t offset, std::string& into) const {
    if (offset > file_size_ || into.size() > file_size_ - offset) return false;
    return ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(into.size());
  }
  // `into.size()` bytes of the sector from `offset` on.
  bool read_sector(std::uint32_t sector, std::size_t offset, std::string& into) const {
    return sector <= kLastSector && offset + into.size() <= sector_bytes() &&
           read_at((std::uint64_t{sector} + 1) * sector_bytes() + offset, into);
  }

  std::optional<std::uint32_t> fat_next(std::uint32_t sector) const {
    const std::size_t per_sector = sector_bytes() / 4;
    if (sector / per_sector >= fat_.size()) return std::nullopt;
    std::string next(4, '\0');
    if (!read_sector(fat_[sector / per_sector], 4 * (sector % per_sector), next)) return std::nullopt;
    const std::uint32_t n = u32(next, 0);
    if (n > kLastSector) return std::nullopt;
    return n;
  }

  // The sector at `index` of the chain, following it as far as needed; no chain is longer
  // than the file has sectors (one that loops ends there).
  std::optional<std::uint32_t> chain_at(Chain& chain, std::size_t index) const {
    if (index > file_size_ >> shift_) return std::nullopt;
    while (chain.sectors.size() <= index && !chain.ended) {
      const auto next = fat_next(chain.sectors.back());
      if (next)
        chain.sectors.push_back(*next);
      else
        chain.ended = true;
    }
    if (index >= chain.sectors.size()) return std::nullopt;
    return chain.sectors[index];
  }
  // `into.size()` bytes from byte `offset` of the chain, within one of its sectors.
  bool read_chain(Chain& chain, std::uint64_t offset, std::string& into) const {
    const auto sector = chain_at(chain, static_cast<std::size_t>(offset >> shift_));
    return sector && read_sector(*sector, static_cast<std::size_t>(offset & (sector_bytes() - 1)), into);
  }

  bool read_entry(std::uint32_t id, std::string& into) {
    return id <= file_size_ / kEntryBytes && read_chain(directory_, std::uint64_t{id} * kEntryBytes, into);
  }

  // The mini stream is the root entry's stream.
  bool read_mini_sector(std::uint32_t sector, std::string& into) {
    if (!mini_stream_) {
      std::string root(kEntryBytes, '\0');
      if (!read_entry(0, root)) return false;
      mini_stream_ = Chain{{u32(root, 116)}};
    }
    return sector <= kLastSector && read_chain(*mini_stream_, std::uint64_t{sector} << mini_shift_, into);
  }
  std::optional<std::uint32_t> mini_fat_next(std::uint32_t sector) {
    std::string next(4, '\0');
    if (!read_chain(mini_fat_, std::uint64_t{sector} * 4, next)) return std::nullopt;
    const std::uint32_t n = u32(next, 0);
    if (n > kLastSector) return std::nullopt;
    return n;
  }

  static bool names(std::string_view entry, std::string_view name) {
    if (u16(entry, 64) != 2 * (name.size() + 1)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const std::uint16_t c = u16(entry, 2 * i);
      const std::uint16_t folded = c >= 'A' && c <= 'Z' ? c | 0x20 : c;
      if (folded != static_cast<unsigned char>(name[i] | 0x20)) return false;
    }
    return true;
  }

  int fd_;
  std::uint64_t file_size_;
  std::uint16_t shift_ = 9, mini_shift_ = 6;
  bool wide_sizes_ = false;
  std::uint32_t cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;  // the FAT's sectors
  Chain directory_, mini_fat_;
  std::optional<Chain> mini_stream_;
};

// Word: fEncrypted in the flags of the file information block.
bool word_encrypted(std::string_view fib) { return fib.size() >= 12 && (u16(fib, 10) & 0x0100) != 0; }

// Excel: a FILEPASS record among the workbook globals, which lie before the first EOF.
bool workbook_encrypted(std::string_view records) {
  for (std::size_t at = 0; at + 4 <= records.size(); at += 4 + u16(records, at + 2)) {
    const std::uint16_t type = u16(records, at);
    if (type == 0x002F) return true;
    if (type == 0x000A) return false;
  }
  return false;
}

// PowerPoint: the header token of the current-user atom.
bool current_user_encrypted(std::string_view atom) {
  return atom.size() >= 16 && u16(atom, 2) == 0x0FF6 && u32(atom, 12) == 0xF3D1C4DF;
}

}  // namespace

CompoundFile compound_file_encryption(int fd) {
  struct stat st {};
  std::string header(kHeaderBytes, '\0');
  if (::fstat(fd, &st) != 0 || ::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
      !header.starts_with(kSignature))
    return CompoundFile::No;
  auto reader = Reader::open(fd, header, static_cast<std::uint64_t>(st.st_size));
  if (!reader) return CompoundFile::Plain;
  constexpr std::size_t kWorkbookGlobalsLooked = 1 << 16;
  const auto stream_shows = [&](std::string_view name, std::size_t most, bool (*encrypted)(std::string_view)) {
    const auto entry = reader->root_stream(name);
    return entry && encrypted(reader->read(*entry, most));
  };
  const bool encrypted = reader->root_stream("EncryptedPackage") || reader->root_stream("EncryptedSummary") ||
                         stream_shows("WordDocument", 12, word_encrypted) ||
                         stream_shows("Workbook", kWorkbookGlobalsLooked, workbook_encrypted) ||
                         stream_shows("Book", kWorkbookGlobalsLooked, workbook_encrypted) ||
                         stream_shows("Current User", 16, current_user_encrypted);
  return encrypted ? CompoundFile::Encrypted : CompoundFile::Plain;
}

}  // namespace velmar
