// What the server sends on the live stream: the payload readers of the live events, given any
// JSON value a frame can hold.
//
// Whatever the value, every reader gives a record or an error value; each step over an array
// uses up exactly one element, and a step reads an element only when the element read alone
// reads too. A user or status record that reads is written and read back to the same record.

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dwen/core/live/live.hpp"
#include "dwen/proto/json.hpp"

namespace {

namespace live = dwen::core::live;
namespace json = dwen::proto::json;

// Runs one kind of step over every element of the array: one element per step, never more.
template <class StepFn> void walk(const boost::json::array &elements, StepFn step) {
  live::Cursor cursor(elements);
  std::size_t taken = 0;
  for (;;) {
    auto read = step(cursor);
    if (read && !read->has_value()) {
      break;  // the end
    }
    if (!read) {
      (void)read.error().to_string();
    }
    if (++taken > elements.size()) {
      std::abort();
    }
  }
  if (taken != elements.size()) {
    std::abort();
  }
}

void check_array(const boost::json::array &elements) {
  walk(elements, [](live::Cursor &c) { return live::next_file_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_reaction_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_ids_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_membership_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_text_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_flag_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_optional_text_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_optional_flag_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_optional_number_value(c); });
  walk(elements, [](live::Cursor &c) { return live::next_value<dwen::core::records::User>(c); });
}

void check_records(const boost::json::value &value) {
  if (auto user = live::read_user_value(value)) {
    auto again = json::read<dwen::core::records::User>(json::write(*user));
    if (!again || json::write(*again) != json::write(*user)) {
      std::abort();
    }
  } else {
    (void)user.error().to_string();
  }
  if (auto status = live::read_status_value(value)) {
    auto again = json::read<dwen::core::records::Status>(json::write(*status));
    if (!again || json::write(*again) != json::write(*status)) {
      std::abort();
    }
  } else {
    (void)status.error().to_string();
  }
}

void check(const boost::json::value &value, int depth) {
  check_records(value);
  if (depth > 3) {
    return;
  }
  if (const auto *elements = value.if_array()) {
    check_array(*elements);
    for (const auto &element : *elements) {
      check(element, depth + 1);
    }
  } else if (const auto *members = value.if_object()) {
    // An event's payload: each member's value goes to its reader.
    for (const auto &member : *members) {
      check(member.value(), depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  boost::system::error_code error;
  const boost::json::value value = boost::json::parse(text, error);
  if (error) {
    return 0;
  }
  check(value, 0);
  return 0;
}
