// Fuzz entry point over the look at the trailers (scan_trailers, startxref_section). For
// any bytes the scan ends without throwing, each key it masks is a name Encrypt inside
// the bytes, and text after the end naming startxref changes nothing while the section
// startxref leads to stays the same. A broken promise aborts with its description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/pdf/object_parser.hpp"
#include "core/pdf/trailer_scan.hpp"

namespace velmar {
namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "trailer scan broken: %s\n", what.c_str());
  std::abort();
}

std::string verdict(const TrailerScan& scan, std::string_view bytes) {
  std::string out = scan.refused ? "refused" : "read";
  for (const ObjectRef& r : scan.refs) out += fmt::format(" {} {} R", r.num, r.gen);
  for (const ByteSpan& n : scan.names) out += fmt::format(" {}", std::string(bytes.substr(n.offset, n.length)));
  return out + fmt::format(" rows {}", scan.xref_predictor_bytes);
}

}  // namespace

int fuzz_trailer_scan(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TrailerScan scan = scan_trailers(bytes);
  for (const ByteSpan& n : scan.names) {
    if (n.offset >= size || n.length > size - n.offset || bytes[n.offset] != '/')
      broken(fmt::format("a masked key at {} of {} bytes is no name in the file", n.offset, n.length));
    ObjectParser p(bytes.substr(0, n.offset + n.length), n.offset);
    const Object key = p.object();
    if (!key.is_name("Encrypt") || p.pos() != n.offset + n.length)
      broken(fmt::format("the masked key at {} is not the name Encrypt", n.offset));
  }
  const auto section = startxref_section(bytes);
  if (section && *section >= size) broken(fmt::format("startxref leads past the end, to {}", *section));
  for (const char* after : {"\n% startxref\n", "\nstartxref\n", "\n(startxref)\n"}) {
    const std::string longer = std::string(bytes) + after;
    if (startxref_section(longer) != section) continue;  // the real one fell out of the tail
    const std::string before = verdict(scan, bytes), now = verdict(scan_trailers(longer), longer);
    if (now != before) broken(fmt::format("after {:?} the scan finds \"{}\", not \"{}\"", after, now, before));
  }
  return 0;
}

}  // namespace velmar
