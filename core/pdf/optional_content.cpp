/*
 * Joins the layers of one catalogue to those of the document's own, keeping the visibility each
 * joining group had. Both sides are first read into owned copies. The merged lists are built in
 * the copied configuration and written back through the live OCProperties dictionary at the end. A
 * document without OCProperties takes the other's whole.
 */
#include "core/pdf/optional_content.hpp"

#include <unordered_set>

namespace velmar {

namespace {

// An owned copy of the array `key` of `d` is or refers to; empty otherwise.
Array array_entry(const Document& doc, const Dict& d, std::string_view key) {
  const Object* a = doc.resolve_entry(d, key);
  return a && a->as_array() ? *a->as_array() : Array{};
}

void append(Array& to, const Array& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

void merge_optional_content(Document& doc, ObjectRef from) {
  const Object* other_cat = doc.get(from);
  const Dict theirs = other_cat && other_cat->as_dict() ? resolve_dict(doc, other_cat->as_dict()->get("OCProperties"))
                                                        : Dict{};
  const Array their_groups = array_entry(doc, theirs, "OCGs");
  Dict* cat = doc.catalog();
  if (!cat || their_groups.empty()) return;
  Dict* ours = dict_entry(doc, *cat, "OCProperties");
  if (!ours) {
    cat->set("OCProperties", theirs);
    return;
  }
  const Dict their_config = resolve_dict(doc, theirs.get("D"));
  Dict config = resolve_dict(doc, ours->get("D"));

  // Each joining group is listed as its own default configuration shows it.
  const Object* base = doc.resolve_entry(their_config, "BaseState");
  // Groups in neither list follow BaseState, so only the opposite list holds exceptions: ON when
  // the base is OFF, else OFF.
  const bool base_off = base && base->is_name("OFF");
  std::unordered_set<ObjectRef, ObjectRefHash> listed;
  for (const Object& g : array_entry(doc, their_config, base_off ? "ON" : "OFF"))
    if (g.as_ref()) listed.insert(*g.as_ref());
  Array on = array_entry(doc, config, "ON"), off = array_entry(doc, config, "OFF");
  for (const Object& g : their_groups) {
    // With base ON, a group listed in OFF goes to `off` and an unlisted one to `on`. Listing both
    // kinds frees them from our own BaseState.
    const bool is_listed = g.as_ref() && listed.count(*g.as_ref());
    (base_off == is_listed ? on : off).push_back(g);
  }
  if (!on.empty()) config.set("ON", std::move(on));
  if (!off.empty()) config.set("OFF", std::move(off));

  Array groups = array_entry(doc, *ours, "OCGs");
  if (config.get("Order") || their_config.get("Order")) {
    // A side without an Order gives its plain group list, so `groups` must not hold their groups
    // yet.
    Array order = config.get("Order") ? array_entry(doc, config, "Order") : groups;
    append(order, their_config.get("Order") ? array_entry(doc, their_config, "Order") : their_groups);
    config.set("Order", std::move(order));
  }
  for (std::string_view key : {"RBGroups", "Locked", "AS"})
    if (const Array more = array_entry(doc, their_config, key); !more.empty()) {
      Array joined = array_entry(doc, config, key);
      append(joined, more);
      config.set(key, std::move(joined));
    }
  append(groups, their_groups);
  ours->set("OCGs", std::move(groups));
  ours->set("D", std::move(config));
}

}  // namespace velmar
