#include "core/ops/watermark.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/ops/pdf_document.hpp"
#include "core/pdf/object.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint16_t, 95> kHelveticaWidths =
#include "core/ops/helvetica_widths.inc"
    ;

constexpr std::string_view kFontName = "FtWmFont";
constexpr std::string_view kStateName = "FtWmState";
// The centre of an A4 page, for pages without a usable box.
constexpr float kA4CentreX = 297.638f;
constexpr float kA4CentreY = 420.945f;

Result<std::string> winansi_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto b = watermark_char_to_winansi(next_char(text, pos));
    if (!b) return fail(b.error());
    out += static_cast<char>(*b);
  }
  return out;
}

Status check_options(const WatermarkOptions& o) {
  if (!(o.font_size > 0)) return fail(CoreError::pdf("watermark font size must be positive"));
  // Not-finite values would be written as 0 and draw nothing or a stamp off the page.
  if (!std::isfinite(o.font_size)) return fail(CoreError::pdf("watermark font size must be finite"));
  if (!std::isfinite(o.opacity)) return fail(CoreError::pdf("watermark opacity must be finite"));
  if (!std::isfinite(o.angle)) return fail(CoreError::pdf("watermark angle must be finite"));
  return {};
}

struct Point {
  float x, y;
};

// A page box with its corners ordered.
struct Box {
  float x0, y0, x1, y1;
};

// The page's box `name` (inherited, a reference followed); nullopt unless it holds
// exactly four numbers.
std::optional<Box> page_box(const Document& doc, ObjectRef page, std::string_view name) {
  auto attr = inherited_page_attr(doc, page, name);
  const Object* o = attr ? doc.resolve(*attr) : nullptr;
  const Array* a = o ? o->as_array() : nullptr;
  if (!a) return std::nullopt;
  std::vector<float> n;
  for (const Object& e : *a)
    if (auto v = e.as_number()) n.push_back(*v);
  if (n.size() != 4) return std::nullopt;
  return Box{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

// The centre of what a viewer shows: the crop box clipped to the media box; the media box
// where the two do not overlap, either box alone where the other is missing, else A4.
Point page_centre(const Document& doc, ObjectRef page) {
  const std::optional<Box> media = page_box(doc, page, "MediaBox");
  std::optional<Box> shown = page_box(doc, page, "CropBox");
  if (shown && media) {
    const Box clipped{std::max(shown->x0, media->x0), std::max(shown->y0, media->y0), std::min(shown->x1, media->x1),
                      std::min(shown->y1, media->y1)};
    shown = clipped.x0 < clipped.x1 && clipped.y0 < clipped.y1 ? clipped : *media;
  }
  if (!shown) shown = media;
  if (!shown) return {kA4CentreX, kA4CentreY};
  return {(shown->x0 + shown->x1) * 0.5f, (shown->y0 + shown->y1) * 0.5f};
}

// The page's resources as a dictionary of its own, with the stamp's font and state.
Dict stamp_resources(const Document& doc, ObjectRef page, ObjectRef font, ObjectRef state) {
  auto attr = inherited_page_attr(doc, page, "Resources");
  Dict res = resolve_dict(doc, attr ? &*attr : nullptr);
  for (auto [category, entry, ref] : {std::tuple{"Font", kFontName, font}, std::tuple{"ExtGState", kStateName, state}}) {
    Dict d = resolve_dict(doc, res.get(category));
    d.set(entry, ref);
    res.set(category, std::move(d));
  }
  return res;
}

// Whether each content stream of the page that is Flate-encoded inflates: a reader that
// meets a damaged one stops reading the page's contents there, and the stamp after it
// would not be shown. Streams still in the input file are not looked at.
Status contents_readable(const Document& doc, const Dict& page) {
  const Object* c = page.get("Contents");
  if (!c) return {};
  const Object* target = c->as_ref() ? doc.get(*c->as_ref()) : c;
  std::vector<const Object*> streams{target};
  if (target && target->as_array()) {
    streams.clear();
    for (const Object& e : *target->as_array())
      if (e.as_ref()) streams.push_back(doc.get(*e.as_ref()));
  }
  for (const Object* o : streams) {
    const Stream* s = o ? o->as_stream() : nullptr;
    if (!s || s->in_source) continue;
    const Object* filter = s->dict.get("Filter");
    const Array* filters = filter ? filter->as_array() : nullptr;
    const Object* first = filters && !filters->empty() ? &filters->front() : filter;
    if (first && first->is_name("FlateDecode"))
      if (auto st = zlib_check(s->data); !st) return st;
  }
  return {};
}

// The page's content streams framed by the opening stream and the stamp.
Array framed_contents(const Document& doc, const Dict& page, ObjectRef opening, ObjectRef stamp) {
  Array out{opening};
  if (const Object* c = page.get("Contents")) {
    const Object* target = c->as_ref() ? doc.get(*c->as_ref()) : c;
    if (target && target->as_array()) {
      for (const Object& e : *target->as_array())
        if (e.as_ref()) out.push_back(e);
    } else if (c->as_ref()) {
      out.push_back(*c);
    }
  }
  out.emplace_back(stamp);
  return out;
}

}  // namespace

unsigned helvetica_width(std::uint8_t code) {
  return code >= 32 && code <= 126 ? kHelveticaWidths[code - 32] : 556;
}

Result<std::uint8_t> watermark_char_to_winansi(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
  std::string shown;
  append_utf8(shown, c);
  return fail(CoreError::pdf(
      fmt::format("character '{}' is not supported by the standard watermark font (Latin-1 only)", shown)));
}

Status add_watermark(const fs::path& input, const WatermarkOptions& options, const fs::path& output,
                     const JobContext& ctx) {
  auto text = winansi_text(options.text);
  if (!text) return fail(text.error());
  if (text->empty()) return fail(CoreError::pdf("watermark text is empty"));
  if (auto s = check_options(options); !s) return s;

  auto in = load_tool_input(input);
  if (!in) return fail(in.error());
  Document& doc = in->doc;
  // Dense numbers first: the objects added below stay within the writers' limit, and a
  // dangling reference (null now) cannot name one of them.
  doc.renumber(1);
  const std::vector<ObjectRef> pages = page_refs(doc);

  Dict font;
  font.set("Type", name("Font"));
  font.set("Subtype", name("Type1"));
  font.set("BaseFont", name("Helvetica"));
  font.set("Encoding", name("WinAnsiEncoding"));
  const ObjectRef font_ref = doc.add(std::move(font));
  const float opacity = std::clamp(options.opacity, 0.0f, 1.0f);
  Dict state;
  state.set("Type", name("ExtGState"));
  state.set("ca", opacity);
  state.set("CA", opacity);
  const ObjectRef state_ref = doc.add(std::move(state));
  const ObjectRef opening = doc.add(Stream{{}, "q\n"});

  const float a = options.angle * 0.017453292f;
  const float s = std::sin(a), c = std::cos(a);
  const float size = options.font_size;
  unsigned width = 0;
  for (unsigned char b : *text) width += helvetica_width(b);
  const float hw = static_cast<float>(width) / 1000.0f * size * 0.5f;
  const float hc = 0.718f * size * 0.5f;

  std::unordered_map<std::string, ObjectRef> watermark_content_cache;
  for (std::size_t k = 1; k <= pages.size(); ++k) {
    if (auto st = ctx.cancel.check(); !st) return st;
    const ObjectRef page = pages[k - 1];
    const Point centre = page_centre(doc, page);
    const float tx = centre.x - (c * hw - hc * s);
    const float ty = centre.y - (hw * s + hc * c);
    auto content = encode_content({{{}, "Q"},
                                   {{}, "q"},
                                   {{name(std::string(kStateName))}, "gs"},
                                   {{0.5f}, "g"},
                                   {{}, "BT"},
                                   {{name(std::string(kFontName)), size}, "Tf"},
                                   {{c, s, -s, c, tx, ty}, "Tm"},
                                   {{literal(*text)}, "Tj"},
                                   {{}, "ET"},
                                   {{}, "Q"}});
    if (!content) return fail(content.error());
    auto cached = watermark_content_cache.find(*content);
    if (cached == watermark_content_cache.end()) {
      const ObjectRef stream = doc.add(Stream{{}, *content});
      cached = watermark_content_cache.emplace(std::move(*content), stream).first;
    }

    Dict resources = stamp_resources(doc, page, font_ref, state_ref);
    auto dict = expect_dict(doc, page, "the page");
    if (!dict) return fail(dict.error());
    if (auto st = contents_readable(doc, **dict); !st)
      return fail(CoreError::pdf(fmt::format("{}: page {}: its contents cannot be read ({}), so the watermark would not be shown",
                                             input.string(), k, st.error().text())));
    (*dict)->set("Resources", std::move(resources));
    (*dict)->set("Contents", framed_contents(doc, **dict, opening, cached->second));
    ctx.report(k, pages.size(), fmt::format("page {}", k), kProgressSteps);
  }
  doc.compress_streams();
  if (auto st = check_output(doc, pages.size()); !st) return st;
  return save_pdf(doc, output, output_form(doc));
}

}  // namespace velmar
