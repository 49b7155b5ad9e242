// Name and number trees, and the page a destination shows (explicit, or named in the
// catalogue's Dests or its Names tree's Dests).
#pragma once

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

// The Dests tree of the catalogue's Names dictionary.
const Object* dests_tree(const Document& doc, const Dict& cat);

// The page an explicit destination (an array, or a dictionary holding it under D) shows.
std::optional<ObjectRef> explicit_dest_page(const Document& doc, const Object& dest);

// Named destinations, read once on first use.
class Destinations {
 public:
  explicit Destinations(const Document& doc) : doc_(doc) {}

  // The page of an explicit or named destination.
  std::optional<ObjectRef> page_of(const Object& dest);
  // The page a GoTo action's D shows; nullopt for other actions.
  std::optional<ObjectRef> page_of_action(const Object& action);

 private:
  void load();

  const Document& doc_;
  bool loaded_ = false;
  std::unordered_map<std::string, const Object*> named_;
};

}  // namespace velmar
