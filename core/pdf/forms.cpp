/*
 * Joins the interactive form of a second catalogue to the form of the document's own. Without a
 * form of its own the document takes over a copy of the other; otherwise fields, calculation
 * order, resources and flags are merged entry by entry. Field objects are changed in place, so a
 * new name or default shows wherever the field is referenced.
 */
#include "core/pdf/forms.hpp"

#include <string>
#include <unordered_set>

#include "core/pdf/destinations.hpp"

namespace velmar {

namespace {

// A field's partial name as UTF-8; empty without one.
std::string field_name(const Document& doc, const Dict& field) {
  const Object* t = doc.resolve_entry(field, "T");
  return t && t->as_string() ? text_string_to_utf8(t->as_string()->bytes) : std::string();
}

}  // namespace

void merge_form(Document& doc, ObjectRef from) {
  Object* other_cat = doc.get(from);
  Dict* other = other_cat && other_cat->as_dict() ? dict_entry(doc, *other_cat->as_dict(), "AcroForm") : nullptr;
  const Object* more = other ? doc.resolve_entry(*other, "Fields") : nullptr;
  Dict* cat = doc.catalog();
  // `more` is set only when `other` is, so `other` can be used freely below this line.
  if (!cat || !more || !more->as_array() || more->as_array()->empty()) return;
  Dict* form = dict_entry(doc, *cat, "AcroForm");
  if (!form) {
    Dict copy = *other;
    copy.set("Fields", *more->as_array());
    copy.remove("XFA");
    cat->set("AcroForm", std::move(copy));
    return;
  }
  Array fields;
  if (const Object* f = doc.resolve_entry(*form, "Fields"); f && f->as_array()) fields = *f->as_array();
  std::unordered_set<std::string> names;
  for (const Object& f : fields)
    if (const Object* d = doc.resolve(f); d && d->as_dict()) names.insert(field_name(doc, *d->as_dict()));
  // `f` is a copy. For a reference, `d` is the shared field object; for a direct dictionary it is
  // `f` itself, so the edits travel with it into `fields`.
  for (Object f : *more->as_array()) {
    Object* d = doc.resolve(f);
    if (Dict* field = d && !d->as_stream() ? d->as_dict() : nullptr) {
      if (std::string n = field_name(doc, *field); !n.empty() && names.count(n))
        field->set("T", utf8_to_text_string(free_name(n, [&](const std::string& k) { return names.count(k) > 0; })));
      // Read again after a possible rename, so later fields avoid the new name too.
      names.insert(field_name(doc, *field));
      for (std::string_view key : {"DA", "Q"}) {
        const Object* theirs = doc.resolve_entry(*other, key);
        const Object* ours = doc.resolve_entry(*form, key);
        // A field with its own value keeps it. With Q 1 in the joining form and 0 here, a field
        // without Q gets 1 and keeps its alignment.
        if (theirs && !field->get(key) && !(ours && *ours == *theirs)) field->set(key, *theirs);
      }
    }
    fields.push_back(std::move(f));
  }
  form->set("Fields", std::move(fields));
  if (const Object* order = doc.resolve_entry(*other, "CO"); order && order->as_array()) {
    Array co;
    if (const Object* o = doc.resolve_entry(*form, "CO"); o && o->as_array()) co = *o->as_array();
    co.insert(co.end(), order->as_array()->begin(), order->as_array()->end());
    form->set("CO", std::move(co));
  }
  if (const Object* res = doc.resolve_entry(*other, "DR"); res && res->as_dict()) {
    Dict dr = resolve_dict(doc, form->get("DR"));
    for (const auto& [category, entries] : res->as_dict()->entries()) {
      const Object* ours = dr.get(category);
      if (!ours) {
        dr.set(category, entries);
        continue;
      }
      Dict joined = resolve_dict(doc, ours);
      const Dict theirs = resolve_dict(doc, &entries);
      // On a clash the resource already in this form stays.
      for (const auto& [k, v] : theirs.entries())
        if (!joined.get(k)) joined.set(k, v);
      dr.set(category, std::move(joined));
    }
    form->set("DR", std::move(dr));
  }
  if (const Object* need = doc.resolve_entry(*other, "NeedAppearances"); need && need->as_bool() && *need->as_bool())
    form->set("NeedAppearances", true);
  // The flags are bits, so 1 here and 2 there give 3.
  const Object* flags = doc.resolve_entry(*other, "SigFlags");
  const Object* own = doc.resolve_entry(*form, "SigFlags");
  if (flags && flags->as_int())
    form->set("SigFlags", *flags->as_int() | (own && own->as_int() ? *own->as_int() : 0));
  // The form's own XFA goes as well, since it does not describe the added fields.
  form->remove("XFA");
}

}  // namespace velmar
