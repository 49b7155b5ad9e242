// Saving over a file another program instance may have changed since this one read it:
// what this run changed since `base` (the file as it read it) goes over what the file
// holds now (`disk`), and everything else is kept from the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace velmar {

// This run's value when it changed it, else the file's.
template <class T>
const T& merged_value(const T& disk, const T& base, const T& mine) {
  return mine != base ? mine : disk;
}

enum class ListOrder : std::uint8_t {
  Kept,         // entries added here go after the file's, in this run's order
  NewestFirst,  // entries added or moved to the front here go first, in this run's order
};

// The file's list with this run's changes since `base`: the entries `mine` no longer has
// are taken out, those it gained are put in, each entry once.
template <class T>
std::vector<T> merged_list(const std::vector<T>& disk, const std::vector<T>& base, const std::vector<T>& mine,
                           ListOrder order) {
  const auto has = [](const std::vector<T>& list, const T& v) { return std::ranges::find(list, v) != list.end(); };
  std::vector<T> fresh;
  if (order == ListOrder::NewestFirst) {
    // The head of `mine` put in front of what still follows base's order.
    std::size_t head = mine.size();
    for (auto at = base.rbegin(); head > 0; --head) {
      at = std::find(at, base.rend(), mine[head - 1]);
      if (at == base.rend()) break;
      ++at;
    }
    fresh.assign(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(head));
  } else {
    std::ranges::copy_if(mine, std::back_inserter(fresh), [&](const T& v) { return !has(base, v); });
  }
  std::vector<T> out;
  if (order == ListOrder::NewestFirst) out = fresh;
  for (const T& v : disk)
    if ((has(mine, v) || !has(base, v)) && !has(out, v)) out.push_back(v);
  if (order == ListOrder::Kept)
    for (const T& v : fresh)
      if (!has(out, v)) out.push_back(v);
  return out;
}

}  // namespace velmar
