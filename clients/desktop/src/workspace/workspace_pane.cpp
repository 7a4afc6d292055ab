// The pane's header and trust banner, the dialogs they open, and the server's admin console.
#include "workspace/workspace_parts.hpp"

#include <QDesktopServices>

#include "dwen/core/keys/trust.hpp"
#include "dwen/core/session/admin.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "shell/io.hpp"

namespace dwen::workspace {

using core::api::Result;

namespace {

boost::asio::awaitable<void> clear_renewed_job(core::keyring::Shared keyring,
                                               std::int64_t partner) {
  // The step is a named local, moved into the call: g++ 12 destroys a closure made as a temporary
  // inside a co_await expression twice, which released the keyring once too often.
  auto step = [keyring = std::move(keyring), partner] {
    core::trust::clear_renewed(*keyring, partner);
  };
  co_await io::run_blocking(std::move(step));
}

}  // namespace

void Workspace::dismissTrustBanner() {
  auto banner = trust_banner(state_, trust_flags());
  if (!banner || banner->changed || !state_.connection.keyring) {
    return;
  }
  // The mark is cleared and the trust file written on the blocking pool; the banner goes when
  // the write is done.
  io::run_io(this, clear_renewed_job(state_.connection.keyring, banner->partner),
             [this] { trust_marks_changed(); });
}

void Workspace::openMembers() {
  if (!state_.open_conversation || !state_.conversations.contains(*state_.open_conversation)) {
    return;
  }
  dialogs_->members(*this);
}

void Workspace::openSecurityCode() {
  if (!state_.open_conversation) {
    return;
  }
  auto partner = dm_partner(state_, *state_.open_conversation);
  if (partner) {
    dialogs_->security_code(*this, *partner);
  }
}

void Workspace::trustBannerClicked() {
  openSecurityCode();
}

void Workspace::openAdminConsole() {
  io::run_io(this, core::session::admin_console(state_.connection.api),
             [this](Result<std::string> address) {
               if (!address) {
                 set_error(i18n::fill_placeholders(
                     i18n::t("The server admin console could not be opened: {err}"),
                     {{"err", address.error().message}}));
                 return;
               }
               QDesktopServices::openUrl(QUrl(qs(*address)));
             });
}

void Workspace::trust_marks_changed() {
  update([](WorkspaceState &state, Effects &) { users_changed(state); });
}

TrustFlags Workspace::trust_flags() const {
  auto keyring = state_.connection.keyring;
  if (!keyring) {
    return {};
  }
  return [keyring](std::int64_t user) { return core::trust::key_flags(*keyring, user); };
}

std::optional<PaneHeader> Workspace::header() const {
  return pane_header(state_, trust_flags());
}

QString Workspace::openTitle() const {
  return qs(header()->title);
}

QString Workspace::openKindIcon() const {
  return qs(header()->kind_icon);
}

int Workspace::membersCount() const {
  auto count = header()->member_count;
  return count ? static_cast<int>(*count) : -1;
}

bool Workspace::showSecurity() const {
  return header()->partner.has_value();
}

bool Workspace::keysChanged() const {
  return header()->keys_changed;
}

bool Workspace::trustBanner() const {
  return trust_banner(state_, trust_flags()).has_value();
}

QString Workspace::trustBannerText() const {
  auto banner = trust_banner(state_, trust_flags());
  return banner ? qs(banner->text) : QString();
}

bool Workspace::trustBannerChanged() const {
  auto banner = trust_banner(state_, trust_flags());
  return banner && banner->changed;
}

}  // namespace dwen::workspace
