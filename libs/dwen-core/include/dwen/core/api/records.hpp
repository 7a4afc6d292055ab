// The account and server records of the JSON API, declared once on the strict record reader: each
// reads from an object (members in any order, unknown keys skipped, a key given twice refused)
// or from an array of its members in declaration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "dwen/proto/json.hpp"

namespace dwen::core::records {

namespace json = proto::json;

// ---- Server descriptions -----------------------------------------------------------------------

// The server as a home for accounts.
struct HomeInfo {
  std::string domain;
  std::string key;
  bool passports = false;
  friend bool operator==(const HomeInfo &, const HomeInfo &) = default;
};

// Whose home accounts a server takes: policy "any", or "list" with the homes named.
struct AccountsFrom {
  std::string policy;
  std::vector<std::string> homes;
  friend bool operator==(const AccountsFrom &, const AccountsFrom &) = default;

  // Whether a person whose home is `domain` is taken.
  bool takes(std::string_view domain) const;
};

struct ServerInfo {
  std::string kind;  // "connect" for a Connect directory offered as a home
  std::string name;
  std::optional<std::string> icon_url;
  std::string id;
  std::string registration;  // "open" when new accounts are taken (compared exactly)
  std::optional<HomeInfo> home;
  std::optional<AccountsFrom> accounts_from;
  friend bool operator==(const ServerInfo &, const ServerInfo &) = default;

  bool registration_open() const { return registration == "open"; }
};

// The reply of GET "/api/v1/server".
struct Server {
  ServerInfo server;
};

// The discovery document at "/.well-known/dwen": tagged by "kind".
struct WellKnownServer : ServerInfo {};
struct WellKnownConnect {
  std::int64_t version = 0;
  std::optional<HomeInfo> home;
  bool sign_ups = false;
  friend bool operator==(const WellKnownConnect &, const WellKnownConnect &) = default;
};
struct WellKnown : std::variant<WellKnownServer, WellKnownConnect> {
  using variant::variant;
  const ServerInfo *server() const { return std::get_if<WellKnownServer>(this); }
  const WellKnownConnect *connect() const { return std::get_if<WellKnownConnect>(this); }
};

// ---- People ------------------------------------------------------------------------------------

struct Status {
  std::string emoji;
  std::string text;
  std::optional<std::string> expires_at;
  friend bool operator==(const Status &, const Status &) = default;
};

struct User {
  std::int64_t id = 0;
  std::string handle;
  std::string name;
  std::string display_name;
  std::string title;
  bool is_admin = false;
  bool is_active = false;
  std::optional<std::string> avatar_url;
  Status status;
  bool away = false;
  std::optional<std::string> dnd_until;
  std::string timezone;
  std::optional<std::string> public_key;
  std::optional<std::string> signing_key;
  std::optional<std::int64_t> keys_version;
  std::optional<std::string> account;
  std::optional<std::string> home;
  std::optional<std::string> home_name;
  std::optional<std::string> email;
  std::optional<std::string> theme;
  std::optional<bool> enter_sends;
  std::optional<bool> compact;
  std::optional<std::string> notify;
  friend bool operator==(const User &, const User &) = default;

  // The account-wide notification level; absent counts as "all".
  std::string_view notify_level() const { return notify ? std::string_view(*notify) : "all"; }
};

struct Presence {
  std::vector<std::int64_t> active;
  friend bool operator==(const Presence &, const Presence &) = default;
};

// The position of a User key in declaration order (0..22); 23 for any other key.
std::size_t user_field(std::string_view key);
// The position of a Status key (0..2); 3 for any other key.
std::size_t status_field(std::string_view key);

// ---- Replies of the account calls --------------------------------------------------------------

// The server's record of an account's identity keys; every member absent for an account that has
// no keys yet.
struct IdentityInfo {
  std::optional<std::string> public_key;
  std::optional<std::string> signing_key;
  std::optional<std::string> key_backup;
  std::optional<std::int64_t> keys_version;
  friend bool operator==(const IdentityInfo &, const IdentityInfo &) = default;
};

// The reply of the token, register and passport requests.
struct Signed {
  std::string token;
  User user;
  IdentityInfo identity;
  std::optional<std::uint64_t> device_id;
  std::optional<std::string> route_secret;
  std::optional<std::string> expires_at;
};

struct Me {
  User user;
};

struct Device {
  std::uint64_t id = 0;
  std::string name;
  std::string created_at;
  std::optional<std::string> last_used_at;
  bool current = false;
  friend bool operator==(const Device &, const Device &) = default;
};

struct DevicesReply {
  std::vector<Device> tokens;
};

// The reply of GET "/api/v1/me/servers": the home's sealed server list; none for an empty list.
struct List {
  std::optional<std::string> servers;
};

// ---- Readers -----------------------------------------------------------------------------------

// Every record reads from text by json::read<T>; these name the common uses. The first load,
// which holds conversations, is in bootstrap.hpp.
proto::codec::Result<ServerInfo> read_server_info(std::string_view text);
proto::codec::Result<ServerInfo> server_info_from(const boost::json::value &value);
proto::codec::Result<Server> read_server(std::string_view text);
proto::codec::Result<WellKnown> read_well_known(std::string_view text);
proto::codec::Result<User> read_user(std::string_view text);
proto::codec::Result<std::vector<User>> read_users(std::string_view text);
proto::codec::Result<Status> read_status(std::string_view text);
proto::codec::Result<Presence> read_presence(std::string_view text);

}  // namespace dwen::core::records

// ---- Declarations ------------------------------------------------------------------------------

namespace dwen::proto::json {

template <> struct Record<core::records::HomeInfo> {
  using T = core::records::HomeInfo;
  static constexpr std::string_view what = "home info";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("domain", &T::domain, defaulted),
      field("key", &T::key, defaulted),
      field("passports", &T::passports, defaulted),
  };
};

template <> struct Record<core::records::AccountsFrom> {
  using T = core::records::AccountsFrom;
  static constexpr std::string_view what = "accounts from";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("policy", &T::policy, defaulted),
      field("homes", &T::homes, defaulted),
  };
};

template <> struct Record<core::records::ServerInfo> {
  using T = core::records::ServerInfo;
  static constexpr std::string_view what = "server info";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("kind", &T::kind, defaulted),
      field("name", &T::name, defaulted),
      field("icon_url", &T::icon_url),
      field("id", &T::id, defaulted),
      field("registration", &T::registration, defaulted),
      field("home", &T::home),
      field("accounts_from", &T::accounts_from),
  };
};

// The server form of the discovery document: the members of a ServerInfo beside the tag, which
// takes the key "kind", so the description's own kind stays empty.
template <> struct Record<core::records::WellKnownServer> {
  using T = core::records::WellKnownServer;
  static constexpr std::string_view what = "discovery document";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("name", &T::name, defaulted),
      field("icon_url", &T::icon_url),
      field("id", &T::id, defaulted),
      field("registration", &T::registration, defaulted),
      field("home", &T::home),
      field("accounts_from", &T::accounts_from),
  };
};

template <> struct Record<core::records::WellKnownConnect> {
  using T = core::records::WellKnownConnect;
  static constexpr std::string_view what = "discovery document";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("version", &T::version, defaulted),
      field("home", &T::home),
      field("sign_ups", &T::sign_ups, defaulted),
  };
};

template <> struct Union<core::records::WellKnown> {
  static constexpr std::string_view what = "discovery document";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"server", "connect"};
};

template <> struct Record<core::records::Server> {
  using T = core::records::Server;
  static constexpr std::string_view what = "server";
  static constexpr auto fields = std::tuple{field("server", &T::server)};
};

template <> struct Record<core::records::Status> {
  using T = core::records::Status;
  static constexpr std::string_view what = "status";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("emoji", &T::emoji, defaulted),
      field("text", &T::text, defaulted),
      field("expires_at", &T::expires_at),
  };
};

template <> struct Record<core::records::User> {
  using T = core::records::User;
  static constexpr std::string_view what = "user";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("id", &T::id, defaulted),
      field("handle", &T::handle, defaulted),
      field("name", &T::name, defaulted),
      field("display_name", &T::display_name, defaulted),
      field("title", &T::title, defaulted),
      field("is_admin", &T::is_admin, defaulted),
      field("is_active", &T::is_active, defaulted),
      field("avatar_url", &T::avatar_url),
      field("status", &T::status, defaulted),
      field("away", &T::away, defaulted),
      field("dnd_until", &T::dnd_until),
      field("timezone", &T::timezone, defaulted),
      field("public_key", &T::public_key),
      field("signing_key", &T::signing_key),
      field("keys_version", &T::keys_version),
      field("account", &T::account),
      field("home", &T::home),
      field("home_name", &T::home_name),
      field("email", &T::email),
      field("theme", &T::theme),
      field("enter_sends", &T::enter_sends),
      field("compact", &T::compact),
      field("notify", &T::notify),
  };
};

template <> struct Record<core::records::Presence> {
  using T = core::records::Presence;
  static constexpr std::string_view what = "presence";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{field("active", &T::active, defaulted)};
};

template <> struct Record<core::records::IdentityInfo> {
  using T = core::records::IdentityInfo;
  static constexpr std::string_view what = "identity";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("public_key", &T::public_key),
      field("signing_key", &T::signing_key),
      field("key_backup", &T::key_backup),
      field("keys_version", &T::keys_version),
  };
};

template <> struct Record<core::records::Signed> {
  using T = core::records::Signed;
  static constexpr std::string_view what = "sign-in reply";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("token", &T::token),
      field("user", &T::user),
      field("identity", &T::identity),
      field("device_id", &T::device_id),
      field("route_secret", &T::route_secret),
      field("expires_at", &T::expires_at),
  };
};

template <> struct Record<core::records::Me> {
  using T = core::records::Me;
  static constexpr std::string_view what = "me";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{field("user", &T::user)};
};

template <> struct Record<core::records::Device> {
  using T = core::records::Device;
  static constexpr std::string_view what = "device";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("id", &T::id, defaulted),
      field("name", &T::name, defaulted),
      field("created_at", &T::created_at, defaulted),
      field("last_used_at", &T::last_used_at),
      field("current", &T::current, defaulted),
  };
};

template <> struct Record<core::records::DevicesReply> {
  using T = core::records::DevicesReply;
  static constexpr std::string_view what = "devices";
  static constexpr auto fields = std::tuple{field("tokens", &T::tokens)};
};

template <> struct Record<core::records::List> {
  using T = core::records::List;
  static constexpr std::string_view what = "server list";
  static constexpr auto fields = std::tuple{field("servers", &T::servers)};
};

}  // namespace dwen::proto::json
