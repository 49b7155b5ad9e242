#include "tests/core/pdf/object_stream_fixtures.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

namespace velmar {

namespace {

// Raw deflate data (no zlib header) of `text` then `spaces` spaces, made without holding
// them all; its last block ends the data only when `last`.
std::string raw_deflate(const std::string& text, std::size_t spaces, bool last) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  const std::string run(1 << 20, ' ');
  std::string out;
  char buf[1 << 16];
  auto pump = [&](const char* data, std::size_t n, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  pump(text.data(), text.size(), Z_NO_FLUSH);
  for (std::size_t left = spaces; left > 0;) {
    const std::size_t n = std::min(left, run.size());
    pump(run.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  pump(nullptr, 0, last ? Z_FINISH : Z_FULL_FLUSH);
  deflateEnd(&zs);
  return out;
}

// zlib data of texts each followed by the same run of spaces: the spaces are deflated
// once and joined after each text's own blocks, their checksums combined.
class SpacePadding {
 public:
  explicit SpacePadding(std::size_t spaces) : spaces_(spaces), deflated_(raw_deflate("", spaces, true)) {
    const std::string run(1 << 20, ' ');
    adler_ = adler32(0, nullptr, 0);
    for (std::size_t left = spaces; left > 0;) {
      const std::size_t n = std::min(left, run.size());
      adler_ = adler32(adler_, reinterpret_cast<const Bytef*>(run.data()), static_cast<uInt>(n));
      left -= n;
    }
  }
  std::string after(const std::string& text) const {
    std::string out = "\x78\xDA";  // deflate, 32 KiB window, best compression
    out += raw_deflate(text, 0, false) + deflated_;
    const uLong text_adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                                     static_cast<uInt>(text.size()));
    const uLong sum = adler32_combine(text_adler, adler_, static_cast<z_off_t>(spaces_));
    for (int i = 3; i >= 0; --i) out += static_cast<char>((sum >> (8 * i)) & 0xFF);
    return out;
  }

 private:
  std::size_t spaces_;
  std::string deflated_;
  uLong adler_ = 0;
};

}  // namespace

std::string run_length_encode(const std::string& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size();) {
    std::size_t run = 1;
    while (run < 128 && i + run < data.size() && data[i + run] == data[i]) ++run;
    if (run > 1) {
      out += static_cast<char>(257 - run);
      out += data[i];
    } else {
      out += '\0';  // one byte as it is
      out += data[i];
    }
    i += run;
  }
  return out + '\x80';
}

std::size_t object_stream_first(const std::vector<std::pair<int, std::string>>& objects) {
  std::size_t head = 0, body = 0;
  for (const auto& [num, text] : objects) {
    head += fmt::format("{} {} ", num, body).size();
    body += text.size() + 1;
  }
  return head;
}

std::string object_streams_pdf(const std::vector<std::vector<std::pair<int, std::string>>>& streams,
                               std::size_t padding, std::size_t comment_bytes, const std::string& trailer_entries,
                               StreamCoding coding, const ObjectStreamShape& shape) {
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  if (comment_bytes > 0) out += "%" + std::string(comment_bytes, 'x') + "\n";
  std::map<int, std::tuple<int, std::uint32_t, std::uint16_t>> xref;  // number: type, field, index
  const SpacePadding pad(padding);
  for (std::size_t k = 0; k < streams.size(); ++k) {
    const int self = 1000 + static_cast<int>(k);
    std::string head, body;
    for (std::size_t i = 0; i < streams[k].size(); ++i) {
      head += fmt::format("{} {} ", streams[k][i].first, body.size());
      body += streams[k][i].second + "\n";
      const auto stated = shape.stated_indexes.find(streams[k][i].first);
      xref[streams[k][i].first] = {
          2, self, static_cast<std::uint16_t>(stated != shape.stated_indexes.end() ? stated->second : i)};
    }
    const bool run_length = coding == StreamCoding::FlateOverRunLength;
    const std::string packed = run_length ? pad.after(run_length_encode(head + body)) : pad.after(head + body);
    xref[self] = {1, static_cast<std::uint32_t>(out.size()), 0};
    std::vector<std::pair<std::string, std::string>> dict = {
        {"Type", "/ObjStm"},
        {"N", std::to_string(streams[k].size())},
        {"First", std::to_string(head.size())},
        {"Filter", run_length ? "[/FlateDecode /RunLengthDecode]" : "/FlateDecode"},
        {"Length", std::to_string(packed.size())}};
    if (const auto more = shape.entries.find(k); more != shape.entries.end())
      for (const auto& [key, value] : more->second) {
        auto at = std::find_if(dict.begin(), dict.end(), [&](const auto& e) { return e.first == key; });
        if (at != dict.end()) at->second = value;
        else dict.emplace_back(key, value);
      }
    out += fmt::format("{} 0 obj\n<<", self);
    for (const auto& [key, value] : dict) out += fmt::format(" /{} {}", key, value);
    out += " >>\nstream\n" + packed + "\nendstream\nendobj\n";
  }
  const int self = 1000 + static_cast<int>(streams.size());
  const std::size_t at = out.size();
  xref[self] = {1, static_cast<std::uint32_t>(at), 0};
  std::string rows{'\0', '\0', '\0', '\0', '\0', '\xFF', '\xFF'}, index = "0 1";
  for (const auto& [num, e] : xref) {
    const auto [type, field, gen] = e;
    rows += static_cast<char>(type);
    for (int i = 3; i >= 0; --i) rows += static_cast<char>((field >> (8 * i)) & 0xFF);
    rows += static_cast<char>(gen >> 8);
    rows += static_cast<char>(gen & 0xFF);
    index += fmt::format(" {} 1", num);
  }
  out += fmt::format("{} 0 obj\n<< /Type /XRef /Size {} /W [1 4 2] /Index [{}] /Root 1 0 R{} /Length {} >>\nstream\n",
                     self, self + 1, index, trailer_entries, rows.size());
  return out + rows + fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", at);
}

const std::vector<std::pair<int, std::string>> kCatalogueAndTree = {
    {1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};

std::string zeros_array(std::size_t count) {
  std::string out = "[";
  out.reserve(2 * count + 2);
  for (std::size_t i = 0; i < count; ++i) out += "0 ";
  return out + "]";
}

}  // namespace velmar
