// Readers of live event payloads: records taken from an already parsed JSON value (the live
// stream parses each frame once), by the same declarations as the readers of reply text. Each
// gives the whole record or the reader's error, never part of one.
//
// The steps walk the elements of an array value one at a time, with three outcomes: the end of
// the elements (an empty optional), the element read, or an error (the element is used up either
// way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::live {

namespace codec = proto::codec;

codec::Result<records::User> read_user_value(const boost::json::value &value);
codec::Result<records::Status> read_status_value(const boost::json::value &value);

// The elements of one array value, in order. The array must outlive the cursor.
class Cursor {
 public:
  explicit Cursor(const boost::json::array &elements) : elements_(&elements) {}
  // The next element, or none at the end.
  const boost::json::value *next() {
    return at_ < elements_->size() ? &(*elements_)[at_++] : nullptr;
  }

 private:
  const boost::json::array *elements_;
  std::size_t at_ = 0;
};

template <class T> using Step = codec::Result<std::optional<T>>;

// One step reading the next element as a T by the record rules.
template <class T> Step<T> next_value(Cursor &cursor, std::string_view what = "JSON") {
  const boost::json::value *element = cursor.next();
  if (element == nullptr) {
    return std::optional<T>{};
  }
  auto read = proto::json::read<T>(*element, {.what = what});
  if (!read) {
    return std::unexpected(read.error());
  }
  return std::optional<T>(std::move(*read));
}

Step<std::vector<conversation::FileInfo>> next_file_value(Cursor &cursor);
Step<std::vector<conversation::Reaction>> next_reaction_value(Cursor &cursor);
Step<std::vector<std::int64_t>> next_ids_value(Cursor &cursor);
Step<conversation::Membership> next_membership_value(Cursor &cursor);
Step<std::string> next_text_value(Cursor &cursor);
Step<bool> next_flag_value(Cursor &cursor);
// For the optional types an element of null reads as an empty inner value, unlike the end.
Step<std::optional<std::string>> next_optional_text_value(Cursor &cursor);
Step<std::optional<bool>> next_optional_flag_value(Cursor &cursor);
Step<std::optional<std::int64_t>> next_optional_number_value(Cursor &cursor);

}  // namespace dwen::core::live
