#include "dwen/testing/fake_home_demo.hpp"

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/rand.h>

#include "dwen/core/home/home.hpp"
#include "dwen/core/keys/identity.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/record.hpp"

namespace dwen::testing {

namespace codec = proto::codec;
namespace json = boost::json;

namespace {

FakeHome::Options options_named(const std::string &name, std::optional<std::string> domain) {
  FakeHome::Options out;
  out.info.name = name;
  out.info.id = codec::key_id(codec::as_bytes(name));
  out.info.home_domain = std::move(domain);
  return out;
}

std::string bearer_of(const LoggedRequest &request) {
  const auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) {
    return {};
  }
  return header->substr(7);
}

std::string fresh_password() {
  proto::Bytes bytes(18);
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return codec::b64_encode(bytes);
}

}  // namespace

DemoHome::DemoHome(Options options)
    : options_(std::move(options)), home_(options_named(options_.home_name, options_.domain)),
      second_(options_named(options_.second_name, std::nullopt)),
      home_server_(options_.home_server) {
  second_.trust(home_);
  home_.attach(home_server_);
  second_server_.set_handler([this](const LoggedRequest &request) -> std::optional<Scripted> {
    if (auto out = second_route(request)) {
      return out;
    }
    return second_.handle(request);
  });
}

std::int64_t DemoHome::add_user(const std::string &email, const std::string &password,
                                const std::string &name, bool admin) {
  const std::int64_t user = home().add_user(email, password, name, admin);
  const auto salt = codec::b64_decode(home().salt_for(email)).value_or(proto::Bytes{});
  const auto secrets = core::session::derive_secrets(password, salt, home().iterations());
  const auto account = home().account(email);
  const std::string owner =
      std::string(account->user.at("account").as_string());  // the account the home names
  const std::string plain =
      core::home::write_list({{second_.options().info.id, second_server_.url()}});
  home_.set_sealed_list(
      user, proto::record::seal_server_list(secrets.list_key, owner, codec::as_bytes(plain)));
  return user;
}

std::optional<Scripted> DemoHome::second_route(const LoggedRequest &request) {
  const std::string path = request.path();
  const std::string token = bearer_of(request);
  // The passport calls themselves go to the passport sessions as they are.
  if (token.empty() || path == "/api/v1/auth/renew" || path == "/api/v1/auth/passport") {
    return std::nullopt;
  }
  const auto tokens = second_.passport_tokens();
  const auto at = std::find(tokens.begin(), tokens.end(), token);
  if (at == tokens.end()) {
    return std::nullopt;
  }
  std::string local;
  {
    std::lock_guard lock(mutex_);
    auto known = local_tokens_.find(token);
    if (known == local_tokens_.end()) {
      // The i-th passport session is the i-th accepted join; its handle names the person.
      std::vector<FakeHome::Join> accepted;
      for (auto &join : second_.joins()) {
        if (join.accepted) {
          accepted.push_back(std::move(join));
        }
      }
      const auto index = static_cast<std::size_t>(at - tokens.begin());
      std::string handle = index < accepted.size() ? accepted[index].handle : "@guest@guest";
      const std::string name = handle.substr(1, handle.find('@', 1) - 1);
      const std::string email = name + "+" + std::to_string(++locals_) + "@passport.invalid";
      const std::string password = fresh_password();
      second().add_user(email, password, name);
      LoggedRequest sign_in;
      sign_in.method = "POST";
      sign_in.target = "/api/v1/auth/token";
      sign_in.headers = {{"Content-Type", "application/json"}};
      sign_in.body = json::serialize(json::object{
          {"email", email}, {"auth", second().auth_for(email, password)}, {"device", "passport"}});
      const auto reply = second().handle(sign_in);
      if (!reply || reply->status != 200) {
        return std::nullopt;
      }
      const auto parsed = json::parse(reply->body);
      known = local_tokens_.emplace(token, std::string(parsed.at("token").as_string())).first;
    }
    local = known->second;
  }
  LoggedRequest mapped = request;
  for (auto &[field, value] : mapped.headers) {
    if (field.size() == 13 && std::equal(field.begin(), field.end(), "authorization",
                                         [](char a, char b) { return std::tolower(a) == b; })) {
      value = "Bearer " + local;
    }
  }
  return second_.handle(mapped);
}

}  // namespace dwen::testing
