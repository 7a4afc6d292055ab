// What the server sends on the live stream: a frame's text read as a live event, and the payload
// readers of the live events, given any JSON value a frame can hold.
//
// Whatever the text, the event reader gives an event, none (a type it does not know) or an error,
// and reading the parsed value agrees with reading the text; an event that reads is written and
// read back to the same event, and an unknown one is an object whose "type" names no event.
// Whatever the value, every payload reader gives a record or an error value; each step over an
// array uses up exactly one element, and a step reads an element only when the element read
// alone reads too. A user or status record that reads is written and read back to the same
// record.

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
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

void check_event(std::string_view text) {
  const auto read = live::read_event(text);
  if (!read) {
    (void)read.error().to_string();
  }
  if (auto value = json::parse(text)) {
    const auto via_value = live::read_event_value(*value);
    if (read.has_value() != via_value.has_value() ||
        (read && read->has_value() != via_value->has_value())) {
      std::abort();
    }
    if (read && read->has_value() && !(**read == **via_value)) {
      std::abort();
    }
    if (read && !read->has_value()) {
      const auto *type = value->as_object().if_contains("type");
      if (type == nullptr || !type->is_string() ||
          std::find(live::event_names.begin(), live::event_names.end(),
                    std::string_view(type->get_string())) != live::event_names.end()) {
        std::abort();
      }
    }
  } else if (read) {
    std::abort();  // only a text that parses holds an event
  }
  if (!read || !read->has_value()) {
    return;
  }
  const std::string written = json::write(**read);
  const auto again = live::read_event(written);
  if (!again || !again->has_value() || !(**again == **read) || json::write(**again) != written) {
    std::abort();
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
  check_event(text);
  boost::system::error_code error;
  const boost::json::value value = boost::json::parse(text, error);
  if (error) {
    return 0;
  }
  check(value, 0);
  return 0;
}
