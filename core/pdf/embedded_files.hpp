// Embedded files (attachments) across documents: one document's joining another's.
#pragma once

#include "core/pdf/object.hpp"

namespace velmar {

// The EmbeddedFiles name tree of the catalogue `from` joins that of `doc`'s catalogue
// (both in `doc`) as one node of all pairs in key order; a name the tree has already
// becomes name-2 (free_name), so no attachment hides another.
void merge_embedded_files(Document& doc, ObjectRef from);

}  // namespace velmar
