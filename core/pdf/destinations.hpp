// Name and number trees, and the page a destination shows (explicit, or named in the
// catalogue's Dests or its Names tree's Dests).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/pdf/object.hpp"

namespace velmar {

// The key-value pairs of a name tree (`leaves` = "Names") or a number tree ("Nums") in
// order (Kids left to right), each node once; keys are resolved, values as stored.
std::vector<std::pair<const Object*, const Object*>> tree_entries(const Document& doc, const Object* root,
                                                                  std::string_view leaves);
// tree_entries of a name tree, the pairs whose key is a string.
std::vector<std::pair<const Object*, const Object*>> name_tree_entries(const Document& doc, const Object* root);

// The first of `name`, `name`-2, `name`-3, ... that `taken` answers false for: how a
// merge renames a name that a file before it has already.
std::string free_name(const std::string& name, const std::function<bool(const std::string&)>& taken);

// The Dests tree of the catalogue's Names dictionary.
const Object* dests_tree(const Document& doc, const Dict& cat);

// The array of an explicit destination (an array, or a dictionary holding it under D).
const Array* explicit_dest(const Document& doc, const Object& dest);
// The page an explicit destination shows.
std::optional<ObjectRef> explicit_dest_page(const Document& doc, const Object& dest);
// The view of an explicit destination array, what follows its page (/XYZ left top zoom,
// /FitH top, ...) with the operands resolved; empty unless it is a view of a known kind
// with its number of operands, each a number or null.
Array destination_view(const Document& doc, const Array& dest);

// Named destinations, read once on first use.
class Destinations {
 public:
  explicit Destinations(const Document& doc) : doc_(doc) {}

  // The array of an explicit or named destination.
  const Array* target_of(const Object& dest);
  // The array a GoTo action's D names; null for other actions.
  const Array* target_of_action(const Object& action);
  // The page of an explicit or named destination.
  std::optional<ObjectRef> page_of(const Object& dest);
  // The page a GoTo action's D shows; nullopt for other actions.
  std::optional<ObjectRef> page_of_action(const Object& action);
  // Whether the catalogue's Dests or its Names tree's Dests has `name`.
  bool defines(const std::string& name);

 private:
  void load();

  const Document& doc_;
  bool loaded_ = false;
  std::unordered_map<std::string, const Object*> named_;
};

// Turns each named destination `doc` uses (a Dest; a GoTo action's D) into a copy of the
// explicit destination it names, so that it shows the same place once `doc`'s catalogue
// is gone. A name `doc` does not define stays a name, given a suffix while `taken`
// answers true for it, so that it cannot show a place of another document.
void make_destinations_explicit(Document& doc, const std::function<bool(const std::string&)>& taken);

}  // namespace velmar
