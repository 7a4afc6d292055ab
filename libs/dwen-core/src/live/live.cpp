#include "dwen/core/live/live.hpp"

namespace dwen::core::live {

codec::Result<records::User> read_user_value(const boost::json::value &value) {
  return proto::json::read<records::User>(value);
}
codec::Result<records::Status> read_status_value(const boost::json::value &value) {
  return proto::json::read<records::Status>(value);
}

Step<std::vector<conversation::FileInfo>> next_file_value(Cursor &cursor) {
  return next_value<std::vector<conversation::FileInfo>>(cursor, "files");
}
Step<std::vector<conversation::Reaction>> next_reaction_value(Cursor &cursor) {
  return next_value<std::vector<conversation::Reaction>>(cursor, "reactions");
}
Step<std::vector<std::int64_t>> next_ids_value(Cursor &cursor) {
  return next_value<std::vector<std::int64_t>>(cursor, "ids");
}
Step<conversation::Membership> next_membership_value(Cursor &cursor) {
  return next_value<conversation::Membership>(cursor, "membership");
}
Step<std::string> next_text_value(Cursor &cursor) {
  return next_value<std::string>(cursor, "text");
}
Step<bool> next_flag_value(Cursor &cursor) {
  return next_value<bool>(cursor, "flag");
}
Step<std::optional<std::string>> next_optional_text_value(Cursor &cursor) {
  return next_value<std::optional<std::string>>(cursor, "text");
}
Step<std::optional<bool>> next_optional_flag_value(Cursor &cursor) {
  return next_value<std::optional<bool>>(cursor, "flag");
}
Step<std::optional<std::int64_t>> next_optional_number_value(Cursor &cursor) {
  return next_value<std::optional<std::int64_t>>(cursor, "number");
}

}  // namespace dwen::core::live
