/*
 * Parses a JSON text into member records in input order, and passes two key lookups on to the
 * records code.
 */
#include "dwen/core/members.hpp"

#include <boost/json/value.hpp>

namespace dwen::core::members {

proto::codec::Result<std::vector<Member>> read_members(std::string_view text) {
  // Members come as objects only; the element shape is checked before the record is read.
  auto elements = proto::json::read<std::vector<boost::json::value>>(text, {.what = "members"});
  if (!elements) {
    return std::unexpected(elements.error());
  }
  std::vector<Member> out;
  out.reserve(elements->size());
  for (const auto &element : *elements) {
    // The result is all or nothing: if the second of three elements is a number, the member
    // already read is dropped with `out` and the caller gets just the error.
    if (!element.is_object()) {
      return std::unexpected(proto::codec::Error::malformed("members"));
    }
    auto member = proto::json::read<Member>(element, {.what = "members"});
    if (!member) {
      return std::unexpected(member.error());
    }
    out.push_back(std::move(*member));
  }
  return out;
}

std::size_t user_field_index_bytes(std::string_view key) {
  return records::user_field(key);
}
std::size_t status_field_index(std::string_view key) {
  return records::status_field(key);
}

}  // namespace dwen::core::members
