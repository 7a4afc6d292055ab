#pragma once

// The TLS client settings of Dwen's connections, on GnuTLS.
//
// Two configurations exist:
//  - pinned: trust exactly one key, the server's own P-256 key from its signed record, whatever
//    certificate carries it (names, dates and chains play no part). Used by the server link.
//  - web PKI: the usual chain, date and name checks against the root certificates compiled into
//    the program plus the extra roots of the file named by DWEN_CONNECT_ROOTS. Used by the
//    Connect's rendezvous service.
// Both speak TLS 1.3 only and offer exactly one ALPN protocol.
//
// Configurations and verifiers are immutable once made and may be shared by any number of
// sessions on any threads. A configuration must outlive every session configured with it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gnutls/gnutls.h>

#include "dwen/proto/error.hpp"

namespace dwen::proto::tls {

// The one key a pinned connection trusts: the DER of its SubjectPublicKeyInfo.
struct Pinned {
  Bytes spki;
};

// The refusal of a verifier: a static text ("not the server's pinned key", "TLS 1.3 only").
using Verdict = std::expected<void, std::string_view>;

inline constexpr std::string_view not_pinned_text = "not the server's pinned key";
inline constexpr std::string_view tls13_only_text = "TLS 1.3 only";

class ClientConfig {
 public:
  struct State;

  // Applies the configuration to a client session made by the caller (gnutls_init with
  // GNUTLS_CLIENT, and for QUIC whatever the QUIC layer adds): TLS 1.3 only, the credentials
  // and verifier, the one ALPN protocol and the server name (sent as SNI, and the name a web
  // PKI certificate must carry; the web PKI configuration refuses an empty name with
  // GNUTLS_E_INVALID_REQUEST). Gives GnuTLS's error code when a setting is refused.
  int configure(gnutls_session_t session, std::string_view server_name) const;

  // The text of a failed handshake of a session configured here: for a certificate refusal the
  // verifier's own text ("not the server's pinned key", "TLS 1.3 only", or what the web PKI
  // check found), otherwise GnuTLS's text of the error code.
  std::string failure_text(gnutls_session_t session, int error) const;

  bool is_pinned() const;
  const std::string &alpn() const;

  explicit ClientConfig(std::shared_ptr<const State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<const State> state_;
};

// The verifier of the server link: holds the server key's SubjectPublicKeyInfo DER (the
// base64url-decoded key text of the server's record).
std::shared_ptr<const Pinned> pinned_verifier(Bytes spki);

// The configuration of a pinned connection with the given ALPN protocol ("dwen/1").
ClientConfig tls_client_config(std::shared_ptr<const Pinned> verifier, std::string_view alpn);

// The web PKI configuration over the compiled-in roots plus the given extra roots (DER); an
// extra certificate that cannot be a trust anchor is left out without a message.
ClientConfig connect_tls_config(const std::vector<Bytes> &extra_roots, std::string_view alpn);

// The certificate check of a pinned connection: accepted when the end-entity certificate's
// SubjectPublicKeyInfo is byte for byte the pinned one. Anything else (another key, or a
// certificate that does not parse) is "not the server's pinned key".
Verdict verify_pinned(const Pinned &pinned, ByteView end_entity_der);

// The DER of a certificate's SubjectPublicKeyInfo exactly as it stands in the certificate, or
// Malformed "certificate".
codec::Result<Bytes> certificate_spki(ByteView certificate_der);

// The certificates (DER, in file order) of the PEM file named by DWEN_CONNECT_ROOTS; empty when
// the variable is unset or the file cannot be read. Read anew at every call.
std::vector<Bytes> extra_roots();

// The CERTIFICATE blocks of PEM text that decode, in order; other blocks are skipped.
std::vector<Bytes> pem_certificates(std::string_view pem);

// The same trust for clients on other TLS stacks (libcurl with OpenSSL, the WebSocket client):
// PEM text of the compiled-in roots, of the extra roots (read anew), and of both together, to be
// given to their stores in place of the system store.
std::string web_roots_pem();
std::string extra_roots_pem();
std::string trust_pem();

// How many roots are compiled in.
std::size_t web_root_count();

// PEM text of DER certificates.
std::string certificates_pem(const std::vector<Bytes> &certificates);

}  // namespace dwen::proto::tls
