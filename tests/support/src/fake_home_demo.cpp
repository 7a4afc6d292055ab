/*
 * Sets up two demo servers, a home with a domain and a second one without, and makes the second
 * accept the home's passports. add_user creates an account on the home and then stores a server
 * list for it that names the second server, sealed with a key derived from the user's password.
 */
#include "dwen/testing/fake_home_demo.hpp"

#include <stdexcept>

#include "dwen/core/home/home.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/record.hpp"

namespace dwen::testing {

namespace codec = proto::codec;

namespace {

DemoServer::Options options_named(const std::string &name, std::optional<std::string> domain,
                                  std::uint16_t port, std::chrono::milliseconds ping) {
  DemoServer::Options out;
  out.info.name = name;
  // The id is derived from the name alone, so a server keeps its id from run to run, and two
  // servers need different names to be told apart.
  out.info.id = codec::key_id(codec::as_bytes(name));
  out.info.home_domain = std::move(domain);
  out.port = port;
  out.ping_interval = ping;
  return out;
}

}  // namespace

DemoHome::DemoHome(Options options)
    : options_(std::move(options)),
      home_(options_named(options_.home_name, options_.domain, options_.home_server.port,
                          options_.ping_interval)),
      second_(options_named(options_.second_name, std::nullopt, options_.second_port,
                            options_.ping_interval)) {
  if (options_.home_server.tls != nullptr) {
    throw std::logic_error("demo home: the demo servers serve plain HTTP only");
  }
  second_.trust(home_);
}

std::int64_t DemoHome::add_user(const std::string &email, const std::string &password,
                                const std::string &name, bool admin) {
  const std::int64_t user = home_.add_user(email, password, name, admin);
  list_second(email, password);
  return user;
}

// The account must already exist on the home. A list stored earlier for it is replaced, not
// extended.
void DemoHome::list_second(const std::string &email, const std::string &password) {
  const auto account = home().account(email);
  if (!account) {
    throw std::logic_error("demo home: no account " + email);
  }
  const auto salt = codec::b64_decode(home().salt_for(email)).value_or(proto::Bytes{});
  // Salt and iteration count are the home's own for this email, so the same password leads to the
  // same list_key elsewhere.
  const auto secrets = core::identity::derive_secrets(password, salt, home().iterations());
  const std::string owner =
      std::string(account->user.at("account").as_string());  // the account the home names
  const std::string plain =
      core::home::write_list({{second_.home().options().info.id, second_.url()}});
  home_.home().set_sealed_list(account->id, proto::record::seal_server_list(
                                                secrets.list_key, owner, codec::as_bytes(plain)));
}

}  // namespace dwen::testing
