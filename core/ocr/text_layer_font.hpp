// The invisible font of the searchable PDF's text layer: a Type0 font with Identity-H
// over a CIDFontType2 font whose embedded TrueType program has one 500 x 1000 rectangle
// glyph, to which every code is mapped. Codes are UTF-16 units; a ToUnicode CMap maps
// each code back to itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/pdf/object.hpp"

namespace velmar {

// The 332-byte TrueType program: glyf, head, hhea, hmtx, loca, maxp and post only.
const std::string& text_layer_font_program();

// "<XX00> <XXFF> <XX00>" for each high byte from lo to hi (none when lo > hi).
std::vector<std::string> tounicode_ranges(std::uint8_t lo, std::uint8_t hi);

// The lines in blocks of at most `chunk`, each "{n} beginbfrange\n{lines}\nendbfrange\n".
std::string bfrange_blocks(const std::vector<std::string>& lines, std::size_t chunk);

// The whole ToUnicode CMap text.
const std::string& text_layer_cmap();

// Adds the FontFile2, CIDToGIDMap and ToUnicode streams, the FontDescriptor, the
// CIDFontType2 font and the Type0 font as the next six objects; answers the Type0 font.
Result<ObjectRef> text_layer_font(Document& doc);

}  // namespace velmar
