// Shared state of the library: the MuPDF context and the objects behind the handles.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdfium/fpdf_api.h"

namespace fpdf {

// The one MuPDF context; null until FPDF_InitLibrary.
fz_context* context();
void set_last_error(unsigned long code);

// Reads the caller's file through its block reader.
struct FileSource {
  FPDF_FILEACCESS access{};
  std::uint64_t pos = 0;
  unsigned char buffer[64 * 1024];
};

struct Document {
  pdf_document* doc = nullptr;
  FileSource* source = nullptr;
  int form_type = FORMTYPE_NONE;
  int form_envs = 0;  // open form-fill environments
};

struct Page {
  Document* owner = nullptr;
  pdf_page* page = nullptr;
  fz_rect bounds{};     // page box in device space (y down, rotation applied)
  fz_matrix to_user{};  // device space -> PDF user space
};

struct Form {
  Document* owner = nullptr;
};

struct Bitmap {
  int width = 0;
  int height = 0;
  int format = FPDFBitmap_Unknown;
  int stride = 0;
  unsigned char* data = nullptr;
  bool owned = false;
};

inline Document* from(FPDF_DOCUMENT h) { return reinterpret_cast<Document*>(h); }
inline Page* from(FPDF_PAGE h) { return reinterpret_cast<Page*>(h); }
inline Form* from(FPDF_FORMHANDLE h) { return reinterpret_cast<Form*>(h); }
inline Bitmap* from(FPDF_BITMAP h) { return reinterpret_cast<Bitmap*>(h); }

}  // namespace fpdf
