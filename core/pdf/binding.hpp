// The bound entry points of the PDF rendering library (internal to core/pdf).
#pragma once

#include "pdfium/fpdf_api.h"

namespace velmar::pdfium {

struct Binding {
  void* handle = nullptr;
#define VELMAR_PDFIUM_FN(name) decltype(&::name) name = nullptr;
#include "core/pdf/binding_functions.inc"
#undef VELMAR_PDFIUM_FN
  // Calls f(name, entry) for every entry point (see bind_entries).
  template <typename F>
  void each(F&& f) {
#define VELMAR_PDFIUM_FN(name) f(#name, name);
#include "core/pdf/binding_functions.inc"
#undef VELMAR_PDFIUM_FN
  }
};

// The process-wide binding, null until ensure_pdfium succeeded.
const Binding* binding();

}  // namespace velmar::pdfium
