/*
 * Turns extensions into formats and formats into names through one table, so from_path()
 * recognises as an extension whatever name() returns.
 */
#include "core/convert/format.hpp"

#include <string>

#include "core/util/utf8.hpp"

namespace velmar {

namespace {

// Indexed by the enum's value, so the entries must stay in the order of ConvertFormat::Value.
constexpr std::array<std::string_view, 9> kNames = {"pdf", "txt", "docx", "doc", "odt", "rtf", "png", "jpg", "tiff"};

}  // namespace

std::optional<ConvertFormat> ConvertFormat::from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  // "a.tar.PDF" leaves "PDF"; "a." leaves an empty extension, which matches no name.
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "jpeg") return Jpg;
  if (ext == "tif") return Tiff;
  for (ConvertFormat f : kConvertFormats)
    if (f.name() == ext) return f;
  return std::nullopt;
}

std::string_view ConvertFormat::name() const { return kNames[value_]; }

}  // namespace velmar
