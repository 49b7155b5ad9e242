/*
 * Turns page label ranges into one label per page and back, so that pages can be picked and
 * reordered in between. Reading gives every covered page its own number in St. Writing compares
 * those numbers to fold pages that still count on into ranges again, and so relies on each label
 * having an integer St.
 */
#include "core/pdf/page_labels.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/pdf/destinations.hpp"

namespace velmar {

std::vector<PageLabel> read_page_labels(const Document& doc, std::size_t pages) {
  const Dict* cat = doc.catalog();
  const Object* root = cat ? doc.resolve_entry(*cat, "PageLabels") : nullptr;
  if (!root) return {};
  // (first page, range) with the keys that are page indices and the values dictionaries.
  std::vector<std::pair<std::int64_t, const Dict*>> ranges;
  for (const auto& [key, value] : tree_entries(doc, root, "Nums")) {
    const Object* range = doc.resolve(*value);
    if (key->as_int() && *key->as_int() >= 0 && range && range->as_dict() && !range->as_stream())
      ranges.emplace_back(*key->as_int(), range->as_dict());
  }
  if (ranges.empty()) return {};
  // Ranges with the same first page keep their tree order, and the loop below steps past all of
  // them, so the last one applies.
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PageLabel> out(pages);
  std::size_t at = 0;  // the first range that starts after the page
  for (std::size_t i = 0; i < pages; ++i) {
    while (at < ranges.size() && ranges[at].first <= static_cast<std::int64_t>(i)) ++at;
    // Pages before the first range keep nullopt.
    if (at == 0) continue;
    const auto& [first, range] = ranges[at - 1];
    Dict label;
    if (const Object* s = doc.resolve_entry(*range, "S"); s && s->as_name()) label.set("S", *s);
    if (const Object* p = doc.resolve_entry(*range, "P"); p && p->as_string()) label.set("P", *p);
    const Object* st = doc.resolve_entry(*range, "St");
    const std::int64_t start = st && st->as_int() ? *st->as_int() : 1;
    const std::int64_t offset = static_cast<std::int64_t>(i) - first;
    // A range from index 4 with St 10 gives the page at index 6 the number 10 + 2 = 12. Where the
    // sum would overflow, the page gets the range's start.
    label.set("St", start > std::numeric_limits<std::int64_t>::max() - offset ? start : start + offset);
    out[i] = std::move(label);
  }
  return out;
}

Dict page_label_tree(const std::vector<PageLabel>& labels) {
  Array nums;
  std::optional<std::pair<std::int64_t, Dict>> last;  // the range the pages are in
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    Dict label;
    if (labels[i]) {
      label = *labels[i];
    } else {
      label.set("S", name("D"));
      label.set("St", index + 1);
    }
    if (last) {
      const Dict& range = last->second;
      auto same = [&](std::string_view key) {
        const Object* a = label.get(key);
        const Object* b = range.get(key);
        return a ? b && *a == *b : !b;
      };
      const std::int64_t* st = label.get("St")->as_int();
      const std::int64_t* range_st = range.get("St")->as_int();
      std::int64_t delta = 0;
      // The page carries on when St has grown as much as the index: for a range from index 2 with
      // St 5, index 4 needs St 7. An overflowing difference starts a new range.
      if (same("S") && same("P") && !__builtin_sub_overflow(*st, *range_st, &delta) && delta == index - last->first)
        continue;
    }
    nums.push_back(index);
    nums.push_back(label);
    last.emplace(index, std::move(label));
  }
  Dict tree;
  tree.set("Nums", std::move(nums));
  return tree;
}

}  // namespace velmar
