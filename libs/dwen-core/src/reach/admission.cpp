// Admission through a Connect: one POST with the admission request, and every way it can end
// turned into the opened answer or a text to show.
#include <boost/asio/this_coro.hpp>

#include "dwen/core/reach/link.hpp"
#include "dwen/core/reach/resolve.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/json.hpp"
#include "reach/connect_http.hpp"

namespace dwen::core::reach {
namespace {
struct Refusal {
  std::string error;
  bool offline = false;
};
}  // namespace
}  // namespace dwen::core::reach

// Both fields are optional, so a body with only one of them still parses.
template <> struct dwen::proto::json::Record<dwen::core::reach::Refusal> {
  static constexpr std::string_view what = "refusal";
  static constexpr auto fields = std::tuple{
      json::field("error", &dwen::core::reach::Refusal::error, json::defaulted),
      json::field("offline", &dwen::core::reach::Refusal::offline, json::defaulted),
  };
};

namespace dwen::core::reach {

namespace admit = proto::admit;
namespace codec = proto::codec;

// Tries the device, then the invite, then public access. A secret that is not valid base64 counts
// as absent: a broken device secret beside a good invite yields the invite.
admit::AdmitCredential choose_credential(const Via &via) {
  if (via.device) {
    if (auto secret = codec::b64_decode(via.device->secret)) {
      admit::credential::Device device{via.device->id, codec::SecretBytes(*secret)};
      // Wipes the decoded bytes left in this buffer, which must wait until the credential has been
      // built from them.
      codec::secure_clear(secret->data(), secret->size());
      return admit::AdmitCredential(std::move(device));
    }
  }
  if (via.invite) {
    if (auto secret = codec::b64_decode(*via.invite)) {
      admit::credential::Invite invite{codec::SecretBytes(*secret)};
      codec::secure_clear(secret->data(), secret->size());
      return admit::AdmitCredential(std::move(invite));
    }
  }
  return admit::AdmitCredential(admit::credential::Public{});
}

std::string admission_body(const admit::Request &request) {
  return proto::json::write(request);
}

// Offline wins over everything, since no credential would help then. A body that does not parse
// only loses the offline and error cases; the other texts still apply.
std::string refusal_text(std::string_view body, bool was_public, std::string_view label) {
  auto fill = [&](std::string_view key) {
    // The text is translated with its placeholder still in it, because the lookup key is the fixed
    // English sentence; the label goes in afterwards.
    return i18n::fill_placeholders(i18n::t(key), {{"name", label}});
  };
  auto refusal = proto::json::read<Refusal>(body);
  if (refusal && refusal->offline) {
    return fill("{name} is offline.");
  }
  // Comes before the refusal's own text: for an error of "full", a public caller reads the invite
  // hint, while a device or invite holder reads "full".
  if (was_public) {
    return fill("{name} takes people by invite only. Ask its admin for an invite link.");
  }
  if (refusal && !refusal->error.empty()) {
    return refusal->error;
  }
  return fill("{name} did not let this app in.");
}

// Owns the tunnel by value, so it stays alive while the request is under way. Each failure comes
// back as text ready to show.
asio::awaitable<std::expected<admit::Answer, std::string>>
request_admission(std::shared_ptr<Tunnel> tunnel) {
  const Via via = tunnel->via();
  const std::string label = server_label(*tunnel);
  auto credential = choose_credential(via);
  // Judged by the credential chosen, not by what the Via holds: an invite that failed to decode
  // went out as public, and a refusal must be explained that way.
  const bool was_public = std::holds_alternative<admit::credential::Public>(credential);
  // Both go into the URL: a stored Via that is not a host and a key id asks nobody.
  if (!is_connect_host(via.connect) || !codec::is_key_id(via.id)) {
    co_return std::unexpected(
        i18n::fill_placeholders(i18n::t("Cannot reach {connect} to find {name}."),
                                {{"connect", via.connect}, {"name", label}}));
  }
  // `pending` has to last until the reply is in: the answer is opened against this very request.
  auto pending = admit::make_admit_request(via.id, credential);
  const std::string url = "https://" + via.connect + "/v1/servers/" + via.id + "/admit";
  auto reply = co_await detail::fetch(tunnel->connect_client(), api::Method::Post, url,
                                      admission_body(pending.request));
  // No HTTP reply at all. A reply with an error status passes here and becomes a refusal text at
  // the end.
  if (!reply) {
    co_return std::unexpected(
        i18n::fill_placeholders(i18n::t("Cannot reach {connect} to find {name}."),
                                {{"connect", via.connect}, {"name", label}}));
  }
  if (reply->status >= 200 && reply->status <= 299) {
    if (!reply->body) {
      co_return std::unexpected(i18n::t("The Connect's answer could not be read."));
    }
    auto sealed = codec::deserialize_sealed(*reply->body);
    if (!sealed) {
      co_return std::unexpected(i18n::t("The Connect's answer could not be read."));
    }
    // A 2xx status alone admits nobody. The sealed answer must also open with this request's state
    // and the key kept in the Via, which ties it to the server and not just to the Connect that
    // passed it on.
    auto answer = admit::open_admit_answer(pending, via.key, *sealed);
    if (!answer) {
      co_return std::unexpected(i18n::t("The answer did not come from the server."));
    }
    co_return std::move(*answer);
  }
  // A body that cannot be read reads like one that does not parse.
  co_return std::unexpected(refusal_text(reply->body ? *reply->body : "", was_public, label));
}

}  // namespace dwen::core::reach
