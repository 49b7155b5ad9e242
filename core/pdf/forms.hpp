// Interactive forms across documents: the fields of one joining another's form.
#pragma once

#include "core/pdf/object.hpp"

namespace velmar {

// The fields of the form of the catalogue `from` join the form of `doc`'s catalogue (both
// in `doc`): a field whose name the form has already becomes name-2 (free_name), so that
// the two stay apart; defaults of the joining form that differ (DA, Q) move onto its
// fields; resources (DR) join where their names are free, the calculation order (CO) is
// appended, NeedAppearances and SigFlags combine. A form made for other fields (XFA)
// does not come along.
void merge_form(Document& doc, ObjectRef from);

}  // namespace velmar
