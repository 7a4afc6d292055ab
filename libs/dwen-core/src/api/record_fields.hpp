#pragma once

// Finds a key among a record's declared fields, for the readers that pick one field out of the
// record's own table instead of spelling the keys twice.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dwen/proto/json.hpp"

namespace dwen::core::records::detail {

// The position of the field named `key` in json::Record<T>::fields, or the number of fields when
// no field has that name.
template <class T, std::size_t... I>
std::size_t field_index(std::string_view key, std::index_sequence<I...>) {
  constexpr auto &fields = proto::json::Record<T>::fields;
  std::size_t out = sizeof...(I);
  (void)((std::get<I>(fields).key == key ? (out = I, true) : false) || ...);
  return out;
}

template <class T> std::size_t field_index(std::string_view key) {
  using Fields = std::remove_cvref_t<decltype(proto::json::Record<T>::fields)>;
  return field_index<T>(key, std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

}  // namespace dwen::core::records::detail
