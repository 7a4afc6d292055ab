#include "dwen/proto/tls.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include <gnutls/x509.h>

#include "dwen/i18n/text.hpp"
#include "dwen/proto/codec.hpp"
#include "tls_roots.hpp"

namespace dwen::proto::tls {

namespace {

[[noreturn]] void broken(const char *expectation) {
  std::fprintf(stderr, "%s\n", expectation);
  std::abort();
}

// TLS 1.3 only, with the library's cipher suites, groups and signature schemes. The middlebox
// compatibility messages are left out because QUIC forbids them; plain TLS peers do not need them.
constexpr const char *priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
// The pinned link trusts the key whatever certificate carries it, so the certificate's key usage
// (a server may present a certificate marked for certificate signing only) is not checked
// either; the handshake signature still proves the peer holds the pinned key. GnuTLS lifts its
// check of the peer's key usage only under %COMPAT; the rest of what that keyword relaxes
// concerns TLS 1.2 alone (encrypt-then-MAC, the extended master secret, RSA key exchange), which
// this configuration never speaks.
constexpr const char *pinned_priorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE:%COMPAT";

gnutls_datum_t datum(ByteView bytes) {
  return {const_cast<unsigned char *>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

gnutls_datum_t datum(std::string_view text) {
  return {reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())),
          static_cast<unsigned>(text.size())};
}

// One DER element: where its content starts and how long it is.
struct Element {
  std::uint8_t tag;
  std::size_t header;
  std::size_t length;
};

// Reads the element at the start of bytes; only single-byte tags and definite lengths (DER).
std::optional<Element> der_element(ByteView bytes) {
  if (bytes.size() < 2 || (bytes[0] & 0x1f) == 0x1f) {
    return std::nullopt;
  }
  std::size_t length = bytes[1];
  std::size_t header = 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7f;
    if (count == 0 || count > 4 || bytes.size() < 2 + count) {
      return std::nullopt;
    }
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8) | bytes[2 + i];
    }
    header += count;
  }
  if (length > bytes.size() - header) {
    return std::nullopt;
  }
  return Element{bytes[0], header, length};
}

// The SubjectPublicKeyInfo element of a certificate's DER: Certificate → TBSCertificate →
// [0] version (optional), serial, signature algorithm, issuer, validity, subject, SPKI.
std::optional<ByteView> spki_element(ByteView der) {
  const auto certificate = der_element(der);
  if (!certificate || certificate->tag != 0x30) {
    return std::nullopt;
  }
  ByteView rest = der.subspan(certificate->header, certificate->length);
  const auto tbs = der_element(rest);
  if (!tbs || tbs->tag != 0x30) {
    return std::nullopt;
  }
  rest = rest.subspan(tbs->header, tbs->length);
  auto next = [&rest](std::uint8_t tag) -> std::optional<ByteView> {
    const auto element = der_element(rest);
    if (!element || element->tag != tag) {
      return std::nullopt;
    }
    ByteView whole = rest.first(element->header + element->length);
    rest = rest.subspan(whole.size());
    return whole;
  };
  if (const auto first = der_element(rest); first && first->tag == 0xa0) {
    next(0xa0);
  }
  if (!next(0x02)) {
    return std::nullopt;
  }
  for (int i = 0; i < 4; ++i) {  // signature algorithm, issuer, validity, subject
    if (!next(0x30)) {
      return std::nullopt;
    }
  }
  return next(0x30);
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  return line;
}

// The label of a "-----BEGIN X-----" or "-----END X-----" line.
std::optional<std::string_view> pem_label(std::string_view line, std::string_view kind) {
  constexpr std::string_view dashes = "-----";
  if (!line.starts_with(dashes) || !line.ends_with(dashes) ||
      line.size() < 2 * dashes.size() + kind.size()) {
    return std::nullopt;
  }
  line = line.substr(dashes.size(), line.size() - 2 * dashes.size());
  if (!line.starts_with(kind)) {
    return std::nullopt;
  }
  return line.substr(kind.size());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Configurations

struct ClientConfig::State {
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_priority_t priority = nullptr;
  std::shared_ptr<const Pinned> pinned;  // empty for the web PKI configuration
  std::string alpn;

  State() = default;
  State(const State &) = delete;
  State &operator=(const State &) = delete;
  ~State();

  // The certificate check of a handshake in progress (or just failed) on this configuration.
  std::expected<void, std::string> check(gnutls_session_t session) const;

  // GnuTLS keeps the server name to verify by pointer for the session's lifetime, so the
  // names are kept here, once each, for as long as the configuration lives.
  const char *intern(std::string_view name) const;
  mutable std::mutex names_lock;
  mutable std::set<std::string, std::less<>> names;
};

namespace {

// GnuTLS's verification callback carries no context of its own, and the session's user pointer
// belongs to the QUIC layer; the configuration is found from the session's credentials instead.
// Never destroyed, so configurations held by other static objects may go away in any order.
struct Registry {
  std::mutex lock;
  std::unordered_map<gnutls_certificate_credentials_t, const ClientConfig::State *> states;
};
Registry &registry() {
  static Registry *const instance = new Registry;
  return *instance;
}

const ClientConfig::State *lookup(gnutls_session_t session) {
  void *credentials = nullptr;
  if (gnutls_credentials_get(session, GNUTLS_CRD_CERTIFICATE, &credentials) < 0) {
    return nullptr;
  }
  Registry &r = registry();
  std::lock_guard lock(r.lock);
  const auto found = r.states.find(static_cast<gnutls_certificate_credentials_t>(credentials));
  return found == r.states.end() ? nullptr : found->second;
}

int verify_callback(gnutls_session_t session) {
  const ClientConfig::State *state = lookup(session);
  if (state == nullptr || !state->check(session)) {
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  return 0;
}

std::shared_ptr<const ClientConfig::State> make_state(gnutls_certificate_credentials_t credentials,
                                                      std::shared_ptr<const Pinned> pinned,
                                                      std::string_view alpn) {
  auto state = std::make_shared<ClientConfig::State>();
  state->credentials = credentials;
  state->pinned = std::move(pinned);
  state->alpn = std::string(alpn);
  const char *chosen = state->pinned ? pinned_priorities : priorities;
  if (gnutls_priority_init2(&state->priority, chosen, nullptr, 0) < 0) {
    broken("TLS 1.3 is supported");
  }
  gnutls_certificate_set_verify_function(credentials, verify_callback);
  Registry &r = registry();
  std::lock_guard lock(r.lock);
  r.states[credentials] = state.get();
  return state;
}

gnutls_certificate_credentials_t new_credentials() {
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) < 0) {
    broken("TLS credentials can be made");
  }
  return credentials;
}

}  // namespace

ClientConfig::State::~State() {
  {
    Registry &r = registry();
    std::lock_guard lock(r.lock);
    r.states.erase(credentials);
  }
  gnutls_priority_deinit(priority);
  gnutls_certificate_free_credentials(credentials);
}

std::expected<void, std::string> ClientConfig::State::check(gnutls_session_t session) const {
  if (gnutls_protocol_get_version(session) != GNUTLS_TLS1_3) {
    return std::unexpected(std::string(tls13_only_text));
  }
  unsigned count = 0;
  const gnutls_datum_t *peers = gnutls_certificate_get_peers(session, &count);
  if (pinned) {
    if (peers == nullptr || count == 0) {
      return std::unexpected(std::string(not_pinned_text));
    }
    const auto verdict = verify_pinned(*pinned, ByteView(peers[0].data, peers[0].size));
    if (!verdict) {
      return std::unexpected(std::string(verdict.error()));
    }
    return {};
  }
  // Web PKI: GnuTLS has already checked the chain, the dates and the name before this runs.
  return {};
}

const char *ClientConfig::State::intern(std::string_view name) const {
  std::lock_guard lock(names_lock);
  return names.emplace(name).first->c_str();
}

int ClientConfig::configure(gnutls_session_t session, std::string_view server_name) const {
  if (int error = gnutls_priority_set(session, state_->priority); error < 0) {
    return error;
  }
  if (int error = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, state_->credentials);
      error < 0) {
    return error;
  }
  const gnutls_datum_t protocol = datum(std::string_view(state_->alpn));
  if (int error = gnutls_alpn_set_protocols(session, &protocol, 1, 0); error < 0) {
    return error;
  }
  if (!server_name.empty()) {
    if (int error = gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name.data(),
                                           server_name.size());
        error < 0) {
      return error;
    }
  }
  if (!state_->pinned) {
    // The chain must lead to a trusted root, every certificate be valid now, and the
    // end-entity certificate be issued for this name; without a name there is nothing to
    // check it against.
    if (server_name.empty()) {
      return GNUTLS_E_INVALID_REQUEST;
    }
    gnutls_session_set_verify_cert(session, state_->intern(server_name), 0);
  }
  return GNUTLS_E_SUCCESS;
}

std::string ClientConfig::failure_text(gnutls_session_t session, int error) const {
  if (error == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || error == GNUTLS_E_CERTIFICATE_ERROR) {
    // What the web PKI check found, if it ran and refused; else our own verifier's verdict.
    const unsigned status = state_->pinned ? 0 : gnutls_session_get_verify_cert_status(session);
    gnutls_datum_t out{};
    if (status != 0 &&
        gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) >= 0) {
      std::string text(reinterpret_cast<const char *>(out.data), out.size);
      gnutls_free(out.data);
      return text;
    }
    if (auto verdict = state_->check(session); !verdict) {
      return std::move(verdict.error());
    }
  }
  return gnutls_strerror(error);
}

bool ClientConfig::is_pinned() const {
  return state_->pinned != nullptr;
}

const std::string &ClientConfig::alpn() const {
  return state_->alpn;
}

std::shared_ptr<const Pinned> pinned_verifier(Bytes spki) {
  return std::make_shared<const Pinned>(Pinned{std::move(spki)});
}

ClientConfig tls_client_config(std::shared_ptr<const Pinned> verifier, std::string_view alpn) {
  if (!verifier) {
    broken("a pinned configuration has a key");
  }
  return ClientConfig(make_state(new_credentials(), std::move(verifier), alpn));
}

ClientConfig connect_tls_config(const std::vector<Bytes> &extra, std::string_view alpn) {
  gnutls_certificate_credentials_t credentials = new_credentials();
  int anchors = 0;
  const std::string roots = web_roots_pem();
  const gnutls_datum_t roots_pem = datum(std::string_view(roots));
  if (const int added =
          gnutls_certificate_set_x509_trust_mem(credentials, &roots_pem, GNUTLS_X509_FMT_PEM);
      added > 0) {
    anchors += added;
  }
  for (const Bytes &certificate : extra) {
    const gnutls_datum_t der = datum(ByteView(certificate));
    if (const int added =
            gnutls_certificate_set_x509_trust_mem(credentials, &der, GNUTLS_X509_FMT_DER);
        added > 0) {
      anchors += added;
    }
  }
  if (anchors == 0) {
    gnutls_certificate_free_credentials(credentials);
    broken("the roots make a verifier");
  }
  return ClientConfig(make_state(credentials, nullptr, alpn));
}

// ---------------------------------------------------------------------------------------------
// Certificates and keys

Verdict verify_pinned(const Pinned &pinned, ByteView end_entity_der) {
  const auto spki = certificate_spki(end_entity_der);
  if (!spki || !std::ranges::equal(*spki, pinned.spki)) {
    return std::unexpected(not_pinned_text);
  }
  return {};
}

codec::Result<Bytes> certificate_spki(ByteView certificate_der) {
  gnutls_x509_crt_t certificate = nullptr;
  if (gnutls_x509_crt_init(&certificate) < 0) {
    broken("a certificate reader can be made");
  }
  const gnutls_datum_t der = datum(certificate_der);
  const int imported = gnutls_x509_crt_import(certificate, &der, GNUTLS_X509_FMT_DER);
  gnutls_x509_crt_deinit(certificate);
  // The reader vouches for the certificate as a whole; the bytes are then taken from the DER
  // itself, so nothing is re-encoded on the way.
  const auto spki = imported < 0 ? std::nullopt : spki_element(certificate_der);
  if (!spki) {
    return std::unexpected(codec::Error::malformed("certificate"));
  }
  return Bytes(spki->begin(), spki->end());
}

// ---------------------------------------------------------------------------------------------
// Root certificates

std::vector<Bytes> pem_certificates(std::string_view pem) {
  std::vector<Bytes> certificates;
  std::optional<std::string> label;  // inside a block when set
  std::string body;
  std::size_t start = 0;
  while (start <= pem.size()) {
    std::size_t end = pem.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      end = pem.size();
    }
    const std::string_view line = trim_line(pem.substr(start, end - start));
    start = end + 1;
    if (const auto begin = pem_label(line, "BEGIN ")) {
      label = std::string(*begin);  // a new block also ends a broken one
      body.clear();
    } else if (const auto finish = pem_label(line, "END "); finish && label) {
      if (*finish == *label && *label == "CERTIFICATE") {
        if (auto der = codec::b64_decode(body, codec::Alphabet::Standard); der && !der->empty()) {
          certificates.push_back(std::move(*der));
        }
      }
      label.reset();
    } else if (label) {
      body.append(line);
    }
    if (end == pem.size()) {
      break;
    }
  }
  return certificates;
}

std::vector<Bytes> extra_roots() {
  const char *path = std::getenv("DWEN_CONNECT_ROOTS");
  if (path == nullptr || !i18n::is_valid_utf8(path)) {
    return {};
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return {};
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) {
    return {};
  }
  return pem_certificates(contents.str());
}

std::string certificates_pem(const std::vector<Bytes> &certificates) {
  std::string pem;
  for (const Bytes &certificate : certificates) {
    const std::string text = codec::b64_encode(certificate, codec::Alphabet::Standard);
    pem += "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < text.size(); at += 64) {
      pem.append(text, at, 64);
      pem += '\n';
    }
    pem += "-----END CERTIFICATE-----\n";
  }
  return pem;
}

std::string web_roots_pem() {
  std::string pem;
  for (std::size_t i = 0; i < detail::web_roots_count; ++i) {
    pem += detail::web_roots[i];
  }
  return pem;
}

std::string extra_roots_pem() {
  return certificates_pem(extra_roots());
}

std::string trust_pem() {
  return web_roots_pem() + extra_roots_pem();
}

std::size_t web_root_count() {
  return detail::web_roots_count;
}

}  // namespace dwen::proto::tls
