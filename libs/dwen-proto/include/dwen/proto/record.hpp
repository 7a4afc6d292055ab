#pragma once

// The signed server record that a Connect publishes for each server it lists, the rules for
// server names, handles and domains, and the texts the client makes for its home: the sealed
// server list, the join proof and the move statement.
//
// Everything here is a pure function of its arguments (sealing also draws a random nonce), safe
// on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "dwen/i18n/time.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/error.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::proto::record {

// ---------------------------------------------------------------------------------------------
// The signed server record

enum class Access : std::uint8_t { Invite, Public };

// The record as it travels: the signed body bytes and the signature, both base64url.
struct Record {
  std::string body;
  std::string sig;

  friend bool operator==(const Record &, const Record &) = default;
};

// What the record's body says of the server.
struct Body {
  std::uint32_t v = 0;     // format version; only 1 is known
  std::string id;          // the key id of `key`
  std::string key;         // base64url SubjectPublicKeyInfo of the server's P-256 key
  std::uint64_t seq = 0;   // a later record of the same server has an equal or higher number
  std::string issued_at;   // RFC 3339
  std::string expires_at;  // RFC 3339; the record is void from then on
  std::string name;        // as the Connect lists it
  Access access = Access::Invite;
  std::optional<std::string> https;
  std::vector<std::string> connect;

  friend bool operator==(const Body &, const Body &) = default;
};

// What the caller already knows of the server whose record it checks.
struct LastSeen {
  std::optional<std::string> id;  // when set, the record must be for exactly this server
  std::uint64_t seq = 0;          // the lowest sequence number still accepted
};

// The largest body (decoded bytes) that is read at all.
inline constexpr std::size_t max_body_size = 4096;

// Checks a record and gives its body. In order: the body decodes from base64url; it is at most
// 4,096 bytes (Record "too large"); it reads as a Body (Malformed "record"); its version is 1
// (Record "unknown version"); the signature of the key holds over "dwen/record|" and the body
// bytes (the errors of codec::ecdsa_verify); the key's id is the record's id (Record "key and id
// differ"); the id is last_seen's when it has one (Record "another server's"); the sequence
// number is not below last_seen's (Record "older than one already seen"); both times read
// (Malformed "time"); and the record is in date: now before expires_at, at most 86,400 s between
// issued_at and expires_at, issued_at at most 600 s ahead of now (Record "expired or out of
// date"). The first failing step gives the error.
codec::Result<Body> verify_record(const Record &record, const LastSeen &last_seen,
                                  i18n::Instant now);

// Reads a record from JSON (object or [body, sig] array); Malformed "record".
codec::Result<Record> deserialize_record(std::string_view json);
// Reads an Access from JSON: "invite", "public", or the object form {"public": null};
// Malformed "access".
codec::Result<Access> deserialize_access(std::string_view json);

// Makes a record of a body: its JSON, signed as verify_record checks it. For servers and tests.
Record sign_record(const codec::PrivateKey &key, const Body &body);

// ---------------------------------------------------------------------------------------------
// Names, handles and domains

// Nothing when the text is a valid server name, else the refusal text (one of four).
std::optional<std::string_view> check_name(std::string_view text);

// A person's handle split into its name and its domain (with its port when it has one).
struct Handle {
  std::string name;
  std::string domain;

  friend bool operator==(const Handle &, const Handle &) = default;
};

// "@name@domain" or "name@domain", trimmed of white space; Malformed "handle".
codec::Result<Handle> parse_handle(std::string_view text);

// A host of lower-case dot-separated labels (1 to 253 bytes) with an optional ":port" of 1 to 5
// digits.
bool is_domain(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The sealed server list, the join proof and the move statement

// Seals the list under the person's list key, bound to the owner (the account id at the home):
// base64url of a fresh 12-byte nonce and the AES-256-GCM ciphertext with its tag.
std::string seal_server_list(codec::SymmetricKeyView list_key, std::string_view owner,
                             ByteView plaintext);

// Opens a sealed list: Malformed "base64", Malformed "sealed list" (under 12 bytes), or
// Ciphertext (another key or owner, altered bytes).
codec::Result<Bytes> open_server_list(codec::SymmetricKeyView list_key, std::string_view owner,
                                      std::string_view sealed);

// The signature over "dwen/join|", the server id and the decoded challenge nonce;
// Malformed "base64" when the nonce text is not base64url.
codec::Result<std::string> sign_join(const codec::PrivateKey &key, std::string_view server_id,
                                     std::string_view nonce);

// "dwen/move|", the account text and "@name@domain".
Bytes move_statement(std::string_view account, const Handle &handle);
// The signature over move_statement(account, handle).
std::string sign_move(const codec::PrivateKey &key, std::string_view account, const Handle &handle);

}  // namespace dwen::proto::record

// The JSON forms of the record and its body.
template <> struct dwen::proto::json::Enum<dwen::proto::record::Access> {
  static constexpr std::array values = {
      std::pair{std::string_view("invite"), dwen::proto::record::Access::Invite},
      std::pair{std::string_view("public"), dwen::proto::record::Access::Public},
  };
  static constexpr bool object_form = true;
};

template <> struct dwen::proto::json::Record<dwen::proto::record::Record> {
  using R = dwen::proto::record::Record;
  static constexpr std::string_view what = "record";
  static constexpr auto fields = std::tuple{
      json::field("body", &R::body),
      json::field("sig", &R::sig),
  };
};

template <> struct dwen::proto::json::Record<dwen::proto::record::Body> {
  using B = dwen::proto::record::Body;
  static constexpr std::string_view what = "record";
  static constexpr auto fields = std::tuple{
      json::field("v", &B::v),
      json::field("id", &B::id),
      json::field("key", &B::key),
      json::field("seq", &B::seq),
      json::field("issued_at", &B::issued_at),
      json::field("expires_at", &B::expires_at),
      json::field("name", &B::name),
      json::field("access", &B::access),
      json::field("https", &B::https, json::write_null),
      json::field("connect", &B::connect),
  };
};
