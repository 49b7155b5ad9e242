// Words of tesseract's TSV output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// One recognised word: its box in pixels of the recognised image (origin top-left)
// and its confidence 0-100.
struct OcrWord {
  std::string text;
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
  float confidence = 0;

  bool operator==(const OcrWord&) const = default;
};

// Words with equal keys lie on the same text line.
struct OcrLineKey {
  std::uint32_t block = 0;
  std::uint32_t paragraph = 0;
  std::uint32_t line = 0;

  bool operator==(const OcrLineKey&) const = default;
};

struct TsvWords {
  std::vector<OcrWord> words;
  std::vector<OcrLineKey> lines;  // parallel to words
};

// Level-5 rows become words; malformed rows are skipped. Never fails.
TsvWords parse_tesseract_tsv(std::string_view tsv);

}  // namespace velmar
