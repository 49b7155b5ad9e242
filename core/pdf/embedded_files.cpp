/*
 * Moves the attachments of one catalogue into the document's main catalogue. Both name trees are
 * read out as copied pairs, incoming names that clash are changed, and the union is written as one
 * new tree object. The tree that held the pairs before is replaced, not edited.
 */
#include "core/pdf/embedded_files.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/pdf/destinations.hpp"

namespace velmar {

namespace {

// The pairs of the catalogue's EmbeddedFiles tree, copied.
std::vector<std::pair<String, Object>> embedded_files(const Document& doc, const Dict& cat) {
  std::vector<std::pair<String, Object>> out;
  const Object* names = doc.resolve_entry(cat, "Names");
  if (!names || !names->as_dict()) return out;
  for (const auto& [k, v] : name_tree_entries(doc, doc.resolve_entry(*names->as_dict(), "EmbeddedFiles")))
    out.emplace_back(*k->as_string(), *v);
  return out;
}

}  // namespace

void merge_embedded_files(Document& doc, ObjectRef from) {
  const Object* other_cat = doc.get(from);
  if (!other_cat || !other_cat->as_dict() || other_cat->as_stream()) return;
  std::vector<std::pair<String, Object>> more = embedded_files(doc, *other_cat->as_dict());
  Dict* cat = doc.catalog();
  if (!cat || more.empty()) return;
  std::vector<std::pair<String, Object>> files = embedded_files(doc, *cat);
  // Names compare as UTF-8, not as raw key bytes, so the same name stored in two encodings still
  // counts as a clash.
  std::unordered_set<std::string> taken;
  for (const auto& f : files) taken.insert(text_string_to_utf8(f.first.bytes));
  for (auto& [key, file] : more) {
    const std::string n = text_string_to_utf8(key.bytes);
    if (taken.count(n)) key = utf8_to_text_string(free_name(n, [&](const std::string& k) { return taken.count(k) > 0; }));
    // The final name is taken as well, so two incoming files of one name also end up apart.
    taken.insert(text_string_to_utf8(key.bytes));
    files.emplace_back(std::move(key), std::move(file));
  }
  // Readers search a name tree by key bytes, so the pairs must be in byte order.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first.bytes < b.first.bytes; });
  Array pairs;
  for (auto& [key, file] : files) {
    pairs.push_back(std::move(key));
    pairs.push_back(std::move(file));
  }
  Dict node;
  node.set("Names", std::move(pairs));
  const ObjectRef tree = doc.add(std::move(node));
  // An existing Names dictionary is changed in place, which keeps its other trees.
  if (Dict* names = dict_entry(doc, *doc.catalog(), "Names")) {
    names->set("EmbeddedFiles", tree);
  } else {
    Dict fresh;
    fresh.set("EmbeddedFiles", tree);
    doc.catalog()->set("Names", std::move(fresh));
  }
}

}  // namespace velmar
