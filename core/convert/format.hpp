// The file formats of conversions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmar {

class ConvertFormat {
 public:
  // The order is the order of every list of targets.
  enum Value : std::uint8_t { Pdf, Txt, Docx, Doc, Odt, Rtf, Png, Jpg, Tiff };

  constexpr ConvertFormat(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)

  // The format of the path's extension (the text after the last dot of the file name,
  // ASCII letter case ignored; jpeg is Jpg, tif is Tiff); none for anything else.
  static std::optional<ConvertFormat> from_path(const std::filesystem::path& path);

  // "pdf", "txt", ...: used in messages and as the extension of page images.
  std::string_view name() const;

  constexpr Value value() const { return value_; }
  constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)

 private:
  Value value_;
};

inline constexpr std::array<ConvertFormat, 9> kConvertFormats = {
    ConvertFormat::Pdf, ConvertFormat::Txt,  ConvertFormat::Docx, ConvertFormat::Doc, ConvertFormat::Odt,
    ConvertFormat::Rtf, ConvertFormat::Png, ConvertFormat::Jpg,  ConvertFormat::Tiff};

}  // namespace velmar
