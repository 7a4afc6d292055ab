// The workspace's construction, its updates, the end of its session and the feed of its live
// stream.
#include "workspace/workspace_parts.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>
#include <stdexcept>

#include "dwen/core/session/session.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "shell/io.hpp"

namespace dwen::workspace {

// ---- Construction -----------------------------------------------------------------------------

Workspace *Workspace::build(core::session::Bootstrap first, core::session::Session session,
                            std::shared_ptr<const DialogBuilders> dialogs, QObject *parent) {
  return build(std::move(first), std::move(session), std::move(dialogs), parent, BuildOptions{});
}

// The steps here write state_ directly instead of going through update(), so no changed() is
// emitted. Nobody outside can be connected to the new workspace before it is returned.
Workspace *Workspace::build(core::session::Bootstrap first, core::session::Session session,
                            std::shared_ptr<const DialogBuilders> dialogs, QObject *parent,
                            BuildOptions options) {
  auto *w = new Workspace(std::move(session), std::move(dialogs), parent);
  // An empty function leaves the default from the class, notifications::notify, in place.
  if (options.notify) {
    w->notify_ = std::move(options.notify);
  }
  // The bootstrap has to be in state_ before first_conversation looks for something to open. With
  // no conversation to find, the pane starts with none open.
  apply_bootstrap(w->state_, std::move(first), *w->jobs_);
  if (options.live) {
    w->start_live();
  }
  if (auto conversation = first_conversation(w->state_)) {
    open_conversation(w->state_, *conversation, *w->jobs_);
  }
  return w;
}

// Jobs receives *this while the members declared after jobs_, such as notify_ and alive_, are not
// built yet, so its constructor may keep the reference but not use them. alive_ is the one lasting
// owner of its pointer; callbacks hold weak copies.
Workspace::Workspace(core::session::Session session, std::shared_ptr<const DialogBuilders> dialogs,
                     QObject *parent)
    : QObject(parent), session_(std::move(session)), dialogs_(std::move(dialogs)),
      jobs_(std::make_unique<Jobs>(*this)), alive_(std::make_shared<Workspace *>(this)) {
  // dialog_builders() dereferences this pointer unchecked, so null is refused at construction.
  if (!dialogs_) {
    throw std::invalid_argument("a workspace is built with its dialogs");
  }
  state_.connection = ConnectionContext{session_.api, session_.keyring};
  state_.stored_server_id = session_.server_id;
  // Without a QGuiApplication the cast gives null and window_active keeps its initial value.
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
    state_.window_active = app->applicationState() == Qt::ApplicationActive;
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState s) { setWindowActive(s == Qt::ApplicationActive); });
  }
  // One start gives one read mark after 800 ms; starting the timer again while it runs begins the
  // wait anew.
  read_mark_timer_.setSingleShot(true);
  read_mark_timer_.setInterval(800);
  connect(&read_mark_timer_, &QTimer::timeout, this, &Workspace::send_read_mark);
}

// alive_ goes first: a drain still queued then fails to lock its weak copy and does nothing.
Workspace::~Workspace() {
  // Dropping the receiver ends the live socket at its next hand-over.
  alive_.reset();
  live_.reset();
  // dialog_ is a QPointer, so a dialog already deleted elsewhere reads as null here and is not
  // deleted twice.
  delete dialog_.data();
}

// `change` runs before this returns, so callers may capture their locals by reference. The
// session's end is told last, after the views have heard of the change.
void Workspace::update(const std::function<void(WorkspaceState &, Effects &)> &change) {
  change(state_, *jobs_);
  emit changed();
  tell_session_end();
}

void Workspace::tell_session_end() {
  if (!state_.session_ended || session_end_told_) {
    return;
  }
  // Set before the signal, so that a handler calling update() does not emit it again.
  session_end_told_ = true;
  emit signedOut();
}

void Workspace::sign_out() {
  // The person has left either way; the answer outlives this workspace, so that a server that
  // could not be told is still reported.
  const std::string name =
      state_.server.name.empty() ? state_.connection.api.server : state_.server.name;
  // The application is the context and the callback holds copies of the name and the notifier,
  // never `this`, because the workspace may be gone when the answer arrives.
  io::run_io(QCoreApplication::instance(), core::session::sign_out(session_.api),
             [name, notify = notify_](core::api::Result<void> result) {
               if (result) {
                 return;
               }
               notify(notifications::Notification{
                   .summary = i18n::fill_placeholders(i18n::t("Signed out of {server}"),
                                                      {{"server", name}}),
                   .body = i18n::fill_placeholders(
                       i18n::t("The server could not be told, so your session there may still "
                               "be valid: {err}"),
                       {{"err", result.error().message}}),
               });
             });
  // Set before the signal, so that its handlers can already ask signed_out_by_person().
  signed_out_by_person_ = true;
  emit signedOut();
}

// ---- The live stream --------------------------------------------------------------------------

void Workspace::start_live() {
  auto [sender, receiver] = core::socket::live_channel();
  live_.emplace(std::move(receiver));
  struct Wake {
    std::atomic<bool> scheduled{false};
  };
  // Shared by the notifier and the posted calls, since either may still run after the workspace is
  // destroyed.
  auto wake = std::make_shared<Wake>();
  std::weak_ptr<Workspace *> alive = alive_;
  // Called on the socket's thread: only posts; the drain runs on the UI thread, where `alive`
  // is locked and destroyed.
  live_->set_notify([wake, alive] {
    // Gathers a burst into one drain: of three wake-ups before the UI thread gets its turn, the
    // first finds false and posts, the other two find true and return.
    if (wake->scheduled.exchange(true)) {
      return;
    }
    io::post_to_ui([wake, alive] {
      // Cleared before draining, so an item that arrives during the drain posts a new one. Cleared
      // afterwards, that wake-up would be swallowed and the item left waiting.
      wake->scheduled = false;
      if (auto w = alive.lock()) {
        (*w)->drain_live();
      }
    });
  });
  // Started only after the notifier is set, so the first item already has one to call.
  io::run_io(this, core::socket::live_socket_loop(state_.connection.api, std::move(sender)), [] {});
}

void Workspace::drain_live() {
  // Empty when the workspace was built without the live stream.
  if (!live_) {
    return;
  }
  const Drained drained = drain_live_items(state_, *live_, *jobs_, live_slice);
  if (drained.more) {
    // Come back for the rest after the window had its turn.
    std::weak_ptr<Workspace *> alive = alive_;
    // Queued, not called directly, so that events already waiting are handled between two slices
    // of a long backlog.
    QMetaObject::invokeMethod(
        this,
        [alive] {
          if (auto w = alive.lock()) {
            (*w)->drain_live();
          }
        },
        Qt::QueuedConnection);
  }
  if (drained.applied) {
    emit changed();
  }
  // Shares its flag with tell_session_end(), so whichever of the two sees the end first is the
  // only one to report it.
  if (drained.signed_out && !session_end_told_) {
    session_end_told_ = true;
    emit signedOut();
  }
}

void Workspace::set_composer_host(ComposerHost host) {
  host_ = std::move(host);
}

void Workspace::set_row_source(RowSource *source) {
  // Kept in the state as well, for the lists made later. The thread's list is not in message_lists
  // and is therefore set separately below.
  state_.rows = source;
  for (const auto &[id, list] : state_.message_lists) {
    if (list) {
      list->set_row_source(source);
    }
  }
  if (state_.thread && state_.thread->list) {
    state_.thread->list->set_row_source(source);
  }
}

void Workspace::touch_rows() {
  for (const auto &[id, list] : state_.message_lists) {
    if (list) {
      list->touch_all();
    }
  }
  if (state_.thread && state_.thread->list) {
    state_.thread->list->touch_all();
  }
}

// ---- Properties -------------------------------------------------------------------------------

QString Workspace::serverName() const {
  return qs(state_.server.name);
}

void Workspace::setWindowActive(bool active) {
  state_.window_active = active;
}

}  // namespace dwen::workspace
