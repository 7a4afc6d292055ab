// Opening a stored server: its first load, the Workspace built from it, the retry of a failed
// entry, and what follows when the Workspace's session ends.
#include "app/app.hpp"

#include "shell/io.hpp"

#include "dwen/i18n/i18n.hpp"

#include <algorithm>
#include <utility>

namespace dwen::app {

namespace api = core::api;
namespace vault = core::vault;
using core::session::Session;

void DwenApp::open_server(Session session) {
  const std::string address = session.api.server;
  std::uint64_t generation = 0;
  if (auto row = find_entry(entries_, address)) {
    ServerEntry &entry = entries_[*row];
    set_state(entry, ServerState::Opening);
    generation = ++entry.generation;
    list_.row_changed(*row);
  }
  auto job = services_.first_load(session.api, session.server_id, session.keyring);
  io::run_io(this, std::move(job),
             [this, address, generation,
              session = std::move(session)](api::Result<core::session::Bootstrap> outcome) mutable {
               apply_first_load(address, generation, std::move(session), std::move(outcome));
             });
  repaint();
}

void DwenApp::apply_first_load(const std::string &address, std::uint64_t generation,
                               Session session, api::Result<core::session::Bootstrap> outcome) {
  const auto row = find_entry(entries_, address);
  // Removed meanwhile, or opened again since: a newer load decides what the entry shows.
  if (!row || entries_[*row].generation != generation) {
    return;
  }
  if (!outcome) {
    if (outcome.error().status == 401) {
      mark_signed_out(address,
                      i18n::translate("desktop", "This server signed you out. Sign in again."));
      return;
    }
    ServerEntry &entry = entries_[*row];
    set_state(entry, ServerState::Failed);
    entry.error = outcome.error().message;
    list_.row_changed(*row);
    repaint();
    return;
  }
  workspace::Workspace *built =
      services_.build_workspace(std::move(*outcome), std::move(session), dialogs_, this);
  watch(built, address);
  if (!entries_[*row].unsent.empty()) {
    built->keep_failed_sends(std::exchange(entries_[*row].unsent, {}));
  }
  const std::string &id = built->server().id;
  if (!id.empty()) {
    for (auto &stored : accounts_.sessions) {
      if (stored.server == address && !stored.server_id) {
        stored.server_id = id;
        save();
        break;
      }
    }
  }
  ServerEntry &entry = entries_[*row];
  set_state(entry, ServerState::Open);
  entry.workspace.reset(built);
  list_.row_changed(*row);
  repaint();
}

void DwenApp::watch(workspace::Workspace *workspace, const std::string &address) {
  connect(workspace, &workspace::Workspace::changed, this, [this, workspace] {
    for (std::size_t row = 0; row < entries_.size(); ++row) {
      if (entries_[row].workspace.get() == workspace) {
        list_.row_changed(row);
      }
    }
    emit changed();
  });
  connect(workspace, &workspace::Workspace::signedOut, this,
          [this, workspace, address] { on_workspace_signed_out(workspace, address); });
  connect(workspace, &workspace::Workspace::listKeyChanged, this,
          [this, address](const QString &key) {
            if (accounts_.home && accounts_.home->server == address) {
              // The list is under this key now (or there is none): no older key is needed.
              accounts_.home->listk = key.toStdString();
              accounts_.home->listk_old.reset();
              save();
            }
          });
}

void DwenApp::on_workspace_signed_out(workspace::Workspace *workspace, const std::string &address) {
  const auto row = find_entry(entries_, address);
  const bool current = row && entries_[*row].workspace.get() == workspace;
  // The person's own sign-out removes the server; a session the server ended keeps its stored
  // record and trust files, like a 401 at the first load, until the person signs in again.
  if (workspace->signed_out_by_person() || (current && entries_[*row].leaving)) {
    // The Workspace has ended its own token; every other one held for the server ends here.
    const auto &token = workspace->session().api.token;
    sign_out_server(address, true, token);
    return;
  }
  if (current) {
    // What it kept of the sends the server refused outlives it, for the next sign-in.
    entries_[*row].unsent = workspace->take_failed_sends();
    mark_signed_out(address,
                    i18n::translate("desktop", "This server signed you out. Sign in again."));
  }
}

void DwenApp::mark_signed_out(const std::string &address, std::optional<std::string> error) {
  Owned<sign_in::SignIn> view = make_sign_in(address, std::move(error));
  if (auto row = find_entry(entries_, address)) {
    ServerEntry &entry = entries_[*row];
    set_state(entry, ServerState::SignedOut);
    ++entry.generation;
    entry.sign_in = std::move(view);
    list_.row_changed(*row);
  }
  repaint();
}

void DwenApp::retry_server(const QString &address_text) {
  const std::string address = address_text.toStdString();
  if (!find_entry(entries_, address)) {
    return;
  }
  const auto stored = std::find_if(accounts_.sessions.begin(), accounts_.sessions.end(),
                                   [&](const vault::Saved &s) { return s.server == address; });
  if (stored == accounts_.sessions.end()) {
    mark_signed_out(address, std::nullopt);
    return;
  }
  // (A copy: the record is not read in place while the session opens.)
  auto session = services_.open_saved(vault::Saved(*stored));
  if (!session) {
    mark_signed_out(address, session.error().message);
    return;
  }
  open_server(std::move(*session));
}

void DwenApp::set_state(ServerEntry &entry, ServerState state) {
  entry.state = state;
  entry.workspace.reset();
  entry.sign_in.reset();
  entry.error.clear();
  entry.leaving = false;
}

}  // namespace dwen::app
