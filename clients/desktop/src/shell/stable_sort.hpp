// A stable sort without std::stable_sort, whose temporary buffer call this standard library
// marks deprecated: positions are sorted with their first order as the tie-break, so equal
// elements keep their order as they would there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace dwen::ui {

template <class T, class Less> void stable_sort_by(std::vector<T> &items, Less less) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (less(items[a], items[b])) {
      return true;
    }
    if (less(items[b], items[a])) {
      return false;
    }
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const std::size_t at : order) {
    sorted.push_back(std::move(items[at]));
  }
  items = std::move(sorted);
}

}  // namespace dwen::ui
