// The sign-in views of the app view (the add-server view and a signed-out entry's) and what
// their sign-ins give: sessions stored and opened.
#include "app/app.hpp"

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::app {

namespace vault = core::vault;
using core::session::Session;

namespace {

// The first stored session of the server, replaced in place, or the record appended.
void replace_or_append(vault::Accounts &accounts, vault::Saved saved) {
  for (auto &stored : accounts.sessions) {
    if (stored.server == saved.server) {
      stored = std::move(saved);
      return;
    }
  }
  accounts.sessions.push_back(std::move(saved));
}

}  // namespace

// Builds the view for both uses: with an address it is a sign-in to that server, without one the
// user types the server. The view reads the accounts through callbacks at the time it needs them,
// so it sees later changes, and reports back through the handlers set below.
Owned<sign_in::SignIn> DwenApp::make_sign_in(std::optional<std::string> address,
                                             std::optional<std::string> error) {
  // Adding means there are already servers to go back to. With no address and no entries it is
  // false.
  const bool adding = !address && !entries_.empty();
  std::optional<std::string> notice;
  if (!address && accounts_.home) {
    notice = i18n::fill_placeholders(
        i18n::t("Signed in as {handle}. Add a server, and join it as you where it takes your "
                "account."),
        {{"handle", accounts_.home->handle}});
  }
  // The callbacks hold a guarded pointer: once the app object is gone they give empty values or do
  // nothing.
  QPointer<DwenApp> self(this);
  sign_in::Context context{
      [self]() -> std::optional<vault::Home> { return self ? self->accounts_.home : std::nullopt; },
      [self]() -> std::vector<std::string> {
        return self ? self->accounts_.connects : std::vector<std::string>{};
      },
      [self]() -> std::vector<sign_in::Known> {
        return self ? sign_in::known_of(self->accounts_.sessions) : std::vector<sign_in::Known>{};
      },
      [self]() -> std::vector<vault::KnownStretch> {
        return self ? self->accounts_.stretches : std::vector<vault::KnownStretch>{};
      }};
  Owned<sign_in::SignIn> view(
      new sign_in::SignIn(std::move(address), std::move(error), adding, std::move(context), this));
  if (notice) {
    view->set_notice(std::move(notice));
  }
  // A suggestion only fills the server field when no address was given, and both the hook and its
  // answer may be absent.
  if (!view->state().address_given && services_.suggested_server) {
    if (auto suggested = services_.suggested_server()) {
      view->setServerText(QString::fromStdString(*suggested));
    }
  }
  view->handlers().signed_in = [self](sign_in::SignedInEvent event) {
    if (self) {
      self->on_sign_in_done(std::move(event));
    }
  };
  view->handlers().add_cancelled = [self] {
    if (self) {
      self->close_add_server();
    }
  };
  view->handlers().home_moved = [self](sign_in::HomeMovedEvent event) {
    if (self) {
      self->on_new_home(std::move(event));
    }
  };
  return view;
}

void DwenApp::show_add_server() {
  add_server_ = make_sign_in(std::nullopt, std::nullopt);
  // The Selected role depends on add_server_, so the rows must be read again whenever it is set or
  // reset.
  list_.all_changed();
  repaint();
}

void DwenApp::close_add_server() {
  add_server_.reset();
  list_.all_changed();
  repaint();
}

// Stores a session, makes sure the rail has an entry for its server, then opens it. With activate
// false the active server and an open add-server view are left as they are.
void DwenApp::add_session(Session session, vault::Saved saved, bool activate) {
  // Copied first, because saved is moved away in either branch below.
  const std::string address = saved.server;
  if (activate) {
    vault::upsert_account(accounts_, std::move(saved));
    add_server_.reset();
  } else {
    replace_or_append(accounts_, std::move(saved));
  }
  save();
  // A server already in the rail keeps its row; only a new address appends one, and the model is
  // told its index.
  if (!find_entry(entries_, address)) {
    ServerEntry entry;
    entry.address = address;
    entries_.push_back(std::move(entry));
    list_.inserted(entries_.size() - 1);
  }
  if (activate) {
    // The lookup cannot come back empty here: the entry was either found or appended just above.
    active_index_ = *find_entry(entries_, address);
  }
  list_.all_changed();
  open_server(std::move(session));
}

void DwenApp::on_sign_in_done(sign_in::SignedInEvent event) {
  home_sync_->on_sign_in_done(std::move(event));
}

}  // namespace dwen::app
