# The one MuPDF version the rendering library is written for. Five places rely on 1.21, and
# each is what must be checked, and what it becomes, on a newer MuPDF:
# 1. The font wrapper (-Wl,--wrap=pdf_load_font, pdfium/src/font_unicode.cpp) catches the
#    interpreter's one call to pdf_load_font. A version whose interpreter loads fonts
#    through another function would bypass it without a word: wrap that function instead.
# 2. The page index written into pdf_document's page-map fields (pdfium/src/document.cpp,
#    as pdf_load_page_tree fills them). Their layout changes between versions: write the
#    new fields, or leave MuPDF its own lookup and keep the index on our side only.
# 3. The surplus page reference dropped in FPDF_LoadPage (pdfium/src/document.cpp): 1.21's
#    lookup through the page maps keeps one reference too many. The drop happens only when
#    the count shows it; once MuPDF no longer keeps it, the drop goes.
# 4. The /ActualText hooks (pdfium/src/actual_text.cpp) wrap the run processor's BMC, BDC,
#    EMC and Do, because 1.21's structured text sees no marked content, and call
#    pdf_new_run_processor with 1.21's arguments. A version whose text device reads
#    /ActualText itself (its metatext calls) gets the spans from the device and the hooks go.
# 5. The glyph bounds wrapper (-Wl,--wrap=fz_bound_glyph, pdfium/src/glyph_boxes.cpp) gives
#    an empty box while a pattern-free page is read for text, because 1.21's interpreter
#    bounds glyphs only for the text object's box, which a text device reads only where a
#    pattern fills text. A version that reads glyph boxes for anything else (a clip the text
#    device keeps, a box on its characters) must get real boxes: drop the wrapper.
# The build stops on any other version.
# Also a script: cmake -DVELMAR_MUPDF_VERSION_HEADER=<fitz/version.h> -P mupdf_version.cmake
set(VELMAR_MUPDF_PINNED 1.21)

include(${CMAKE_CURRENT_LIST_DIR}/read_define.cmake)

function(velmar_check_mupdf_version header)
  velmar_read_define(${header} FZ_VERSION_MAJOR major libmupdf-dev)
  velmar_read_define(${header} FZ_VERSION_MINOR minor libmupdf-dev)
  if(NOT "${major}.${minor}" STREQUAL VELMAR_MUPDF_PINNED)
    message(FATAL_ERROR
      "MuPDF ${major}.${minor} found in ${header}, but the rendering library is written for "
      "MuPDF ${VELMAR_MUPDF_PINNED} in five places: the font wrapper (-Wl,--wrap=pdf_load_font, "
      "pdfium/src/font_unicode.cpp), which this version may bypass without a word; the page "
      "index written into MuPDF's page-map fields and the surplus page reference dropped in "
      "FPDF_LoadPage (pdfium/src/document.cpp); the /ActualText hooks on the run processor "
      "(pdfium/src/actual_text.cpp); the glyph bounds wrapper (-Wl,--wrap=fz_bound_glyph, "
      "pdfium/src/glyph_boxes.cpp). Check each against this version as "
      "cmake/mupdf_version.cmake says, then change VELMAR_MUPDF_PINNED there.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velmar_check_mupdf_version(${VELMAR_MUPDF_VERSION_HEADER})
endif()
