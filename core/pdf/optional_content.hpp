// Optional content (layers) across documents: one document's groups joining another's.
#pragma once

#include "core/pdf/object.hpp"

namespace velmar {

// The optional-content groups of the catalogue `from` join those of `doc`'s catalogue
// (both in `doc`): OCGs appended, each joining group listed in the default
// configuration's ON or OFF as its own configuration shows it, its Order (or, where
// either side has an Order, its groups) appended, and its RBGroups, Locked and AS
// appended, so that its layers stay layers and keep their visibility.
void merge_optional_content(Document& doc, ObjectRef from);

}  // namespace velmar
