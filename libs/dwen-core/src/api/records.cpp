/*
 * Reads server records from JSON text, or from a value already parsed, by naming the record type
 * to the generic JSON reader and passing its result or error on unchanged. It also decides whether
 * an accounts policy accepts a domain, and finds a key's position among a record's declared
 * fields.
 */
#include "dwen/core/api/records.hpp"

#include <algorithm>

#include "api/record_fields.hpp"

namespace dwen::core::records {

using detail::field_index;

// A policy other than "any" or "list" takes no domain. The comparison is exact, letter case
// included.
bool AccountsFrom::takes(std::string_view domain) const {
  if (policy == "any") {
    return true;
  }
  return policy == "list" && std::find(homes.begin(), homes.end(), domain) != homes.end();
}

// An unknown key gives the number of fields, one past the last position, so compare before
// indexing.
std::size_t user_field(std::string_view key) {
  return field_index<User>(key);
}
std::size_t status_field(std::string_view key) {
  return field_index<Status>(key);
}

proto::codec::Result<ServerInfo> read_server_info(std::string_view text) {
  return json::read<ServerInfo>(text);
}
proto::codec::Result<ServerInfo> server_info_from(const boost::json::value &value) {
  return json::read<ServerInfo>(value);
}
proto::codec::Result<Server> read_server(std::string_view text) {
  return json::read<Server>(text);
}
proto::codec::Result<WellKnown> read_well_known(std::string_view text) {
  return json::read<WellKnown>(text);
}
proto::codec::Result<User> read_user(std::string_view text) {
  return json::read<User>(text);
}
proto::codec::Result<std::vector<User>> read_users(std::string_view text) {
  return json::read<std::vector<User>>(text, {.what = "users"});
}
proto::codec::Result<Status> read_status(std::string_view text) {
  return json::read<Status>(text);
}
proto::codec::Result<Presence> read_presence(std::string_view text) {
  return json::read<Presence>(text);
}

}  // namespace dwen::core::records
