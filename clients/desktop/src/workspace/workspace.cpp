#include "workspace/workspace.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QVariantMap>

#include <atomic>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include "dwen/core/keys/trust.hpp"
#include "dwen/core/session/admin.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "shell/io.hpp"

namespace dwen::workspace {

namespace asio = boost::asio;
using core::api::ApiCtx;
using core::api::Result;
using core::keyring::Shared;

namespace {

QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

DialogBuilders &dialog_builders() {
  static DialogBuilders builders;
  return builders;
}

// ---- Jobs: each owns copies of what it uses ----

asio::awaitable<OpenedMessage> open_job(Shared keyring, ChatMessage message) {
  auto body = co_await core::conversation::open_message(keyring, message);
  co_return OpenedMessage{std::move(message), std::move(body)};
}

asio::awaitable<std::vector<OpenedMessage>> reopen_job(Shared keyring,
                                                       std::vector<ChatMessage> messages) {
  auto bodies = co_await core::conversation::open_messages(keyring, messages);
  std::vector<OpenedMessage> opened;
  const std::size_t n = std::min(messages.size(), bodies.size());
  opened.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    opened.push_back({std::move(messages[i]), std::move(bodies[i])});
  }
  co_return opened;
}

asio::awaitable<ResyncResult> resync_job(ApiCtx api, Shared keyring) {
  // Only the envelopes that came since the last sync; a failure does not stop the resync.
  (void)co_await core::keyring::fetch_envelopes(keyring, core::keyring::Sync::Since);
  co_return co_await core::api::get_bootstrap(std::move(api), "/api/v1/bootstrap");
}

asio::awaitable<void> key_answers_job(Shared keyring, std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  (void)co_await core::keyring::answer_key_requests(keyring);
}

asio::awaitable<bool> trust_job(Shared keyring, std::string own, std::string other,
                                std::int64_t partner) {
  auto trust =
      co_await core::trust::member_trust(keyring, std::move(own), std::move(other), partner);
  co_return trust.has_value();
}

asio::awaitable<void> clear_renewed_job(Shared keyring, std::int64_t partner) {
  co_await io::run_blocking([keyring, partner] { core::trust::clear_renewed(*keyring, partner); });
}

}  // namespace

// The program's Effects: jobs through io::run_io, applied while the workspace exists.
class Workspace::Jobs : public Effects {
 public:
  explicit Jobs(Workspace &w) : w_(w) {}

  ApiCtx api() const { return w_.state_.connection.api; }
  Shared keyring() const { return w_.state_.connection.keyring; }

  void load_page(std::int64_t conversation, std::uint64_t generation) override {
    io::run_io(&w_, core::conversation::load_page(api(), keyring(), conversation),
               [w = &w_, conversation, generation](auto result) {
                 w->update([&](WorkspaceState &state, Effects &) {
                   load_page_done(state, conversation, generation, std::move(result));
                 });
               });
  }

  void mark_read(std::int64_t conversation, std::int64_t message_id) override {
    io::run_io(&w_,
               core::conversation::mark_read(api(), conversation,
                                             boost::json::object{{"message_id", message_id}}),
               [] {});
  }

  void schedule_read_mark(std::int64_t conversation) override {
    w_.read_mark_conversation_ = conversation;
    w_.read_mark_timer_.start();
  }

  void open_message(ChatMessage message, bool is_new, bool top_level) override {
    io::run_io(&w_, open_job(keyring(), std::move(message)),
               [w = &w_, is_new, top_level](OpenedMessage opened) {
                 w->update([&](WorkspaceState &state, Effects &effects) {
                   notify_incoming(state, std::move(opened), is_new, top_level, effects,
                                   i18n::now());
                 });
               });
  }

  void reopen_sealed(std::int64_t conversation, std::vector<ChatMessage> messages) override {
    io::run_io(&w_, reopen_job(keyring(), std::move(messages)),
               [w = &w_, conversation](std::vector<OpenedMessage> opened) {
                 w->update([&](WorkspaceState &state, Effects &) {
                   reopen_sealed_done(state, conversation, std::move(opened));
                 });
               });
  }

  void resync(std::uint64_t generation) override {
    io::run_io(&w_, resync_job(api(), keyring()), [w = &w_, generation](ResyncResult result) {
      w->update([&](WorkspaceState &state, Effects &effects) {
        resync_done(state, generation, std::move(result), effects);
      });
    });
  }

  void key_answers() override {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()) % 1000;
    io::run_io(&w_, key_answers_job(keyring(), milliseconds(800) + ms), [] {});
  }

  void trust_lookup(std::int64_t partner, std::string own, std::string other) override {
    io::run_io(&w_, trust_job(keyring(), std::move(own), std::move(other), partner),
               [w = &w_](bool) { emit w->changed(); });
  }

  void load_thread(std::int64_t root, std::uint64_t generation) override {
    io::run_io(&w_, core::conversation::load_thread(api(), keyring(), root),
               [w = &w_, root, generation](auto result) {
                 w->update([&](WorkspaceState &state, Effects &) {
                   load_thread_done(state, root, generation, std::move(result));
                 });
               });
  }

  void send(SendRequest request) override {
    auto job = core::conversation::send_message(
        api(), keyring(), request.conversation, request.thread_root, request.broadcast,
        request.draft.text, request.draft.files, request.directory);
    io::run_io(&w_, std::move(job),
               [w = &w_, request = std::move(request)](Result<ChatMessage> result) mutable {
                 if (result) {
                   return;  // shown when its live event comes back
                 }
                 w->update([&](WorkspaceState &state, Effects &effects) {
                   send_done(state, std::move(request), std::move(result), effects);
                 });
               });
  }

  void follow(std::int64_t root, bool following) override {
    io::run_io(&w_, core::conversation::follow(api(), root, following),
               [w = &w_, root](Result<void> result) {
                 w->update([&](WorkspaceState &state, Effects &effects) {
                   follow_done(state, root, result.has_value(), effects);
                 });
               });
  }

  void fetch_icon(std::string path) override {
    io::run_io(&w_, core::api::get_bytes(api(), std::move(path)),
               [w = &w_, dropped = w_.icons_dropped_](Result<std::string> bytes) {
                 if (!bytes || dropped != w->icons_dropped_) {
                   return;  // failed, or the server has had no icon since it was asked for
                 }
                 QImage image;
                 if (image.loadFromData(QByteArray::fromStdString(*bytes))) {
                   w->icon_ = std::move(image);
                   emit w->changed();
                 }
               });
  }

  void drop_icon() override {
    ++w_.icons_dropped_;
    w_.icon_ = QImage();
  }

  void notify(Notification notification) override { w_.notify_(std::move(notification)); }

  void set_placeholder(ComposerSlot slot, std::string text) override {
    if (w_.host_.set_placeholder) {
      w_.host_.set_placeholder(slot, text);
    }
    w_.placeholders_[static_cast<int>(slot)] = qs(text);
  }

  void focus_composer(ComposerSlot slot) override {
    if (w_.host_.focus) {
      w_.host_.focus(slot);
      return;
    }
    emit w_.focusComposer(static_cast<int>(slot));
  }

  bool composer_empty(ComposerSlot slot) const override {
    if (w_.host_.empty) {
      return w_.host_.empty(slot);
    }
    const int i = static_cast<int>(slot);
    return w_.texts_[i].trimmed().isEmpty() && w_.stand_in_files_[i].empty();
  }

  void restore_draft(ComposerSlot slot, Draft draft) override {
    if (w_.host_.restore) {
      w_.host_.restore(slot, std::move(draft));
      return;
    }
    const int i = static_cast<int>(slot);
    QString text = w_.texts_[i];
    if (!text.isEmpty() && !draft.text.empty()) {
      text += QLatin1Char('\n');
    }
    text += qs(draft.text);
    w_.texts_[i] = text;
    for (auto &file : draft.files) {
      w_.stand_in_files_[i].push_back(std::move(file));
    }
    emit w_.composerChanged();
  }

 private:
  Workspace &w_;
};

// ---- Construction -----------------------------------------------------------------------------

Workspace *Workspace::build(core::records::Bootstrap first, core::session::Session session,
                            QObject *parent) {
  return build(std::move(first), std::move(session), parent, BuildOptions{});
}

Workspace *Workspace::build(core::records::Bootstrap first, core::session::Session session,
                            QObject *parent, BuildOptions options) {
  auto *w = new Workspace(std::move(session), parent);
  if (options.notify) {
    w->notify_ = std::move(options.notify);
  }
  apply_bootstrap(w->state_, std::move(first), *w->jobs_);
  if (options.live) {
    w->start_live();
  }
  if (auto conversation = first_conversation(w->state_)) {
    open_conversation(w->state_, *conversation, *w->jobs_);
  }
  return w;
}

Workspace::Workspace(core::session::Session session, QObject *parent)
    : QObject(parent), session_(std::move(session)), jobs_(std::make_unique<Jobs>(*this)),
      alive_(std::make_shared<Workspace *>(this)) {
  state_.connection = ConnectionContext{session_.api, session_.keyring};
  state_.stored_server_id = session_.server_id;
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
    state_.window_active = app->applicationState() == Qt::ApplicationActive;
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState s) { setWindowActive(s == Qt::ApplicationActive); });
  }
  read_mark_timer_.setSingleShot(true);
  read_mark_timer_.setInterval(800);
  connect(&read_mark_timer_, &QTimer::timeout, this, &Workspace::send_read_mark);
}

Workspace::~Workspace() {
  // Dropping the receiver ends the live socket at its next hand-over.
  alive_.reset();
  live_.reset();
  delete dialog_.data();
}

void Workspace::update(const std::function<void(WorkspaceState &, Effects &)> &change) {
  change(state_, *jobs_);
  emit changed();
  tell_session_end();
}

void Workspace::tell_session_end() {
  if (!state_.session_ended || session_end_told_) {
    return;
  }
  session_end_told_ = true;
  emit signedOut();
}

// ---- The live stream --------------------------------------------------------------------------

void Workspace::start_live() {
  auto [sender, receiver] = core::socket::live_channel();
  live_.emplace(std::move(receiver));
  struct Wake {
    std::atomic<bool> scheduled{false};
  };
  auto wake = std::make_shared<Wake>();
  std::weak_ptr<Workspace *> alive = alive_;
  // Called on the socket's thread: only posts; the drain runs on the UI thread, where `alive`
  // is locked and destroyed.
  live_->set_notify([wake, alive] {
    if (wake->scheduled.exchange(true)) {
      return;
    }
    io::post_to_ui([wake, alive] {
      wake->scheduled = false;
      if (auto w = alive.lock()) {
        (*w)->drain_live();
      }
    });
  });
  io::run_io(this, core::socket::live_socket_loop(state_.connection.api, std::move(sender)), [] {});
}

void Workspace::drain_live() {
  if (!live_) {
    return;
  }
  const Drained drained = drain_live_items(state_, *live_, *jobs_, live_slice);
  if (drained.more) {
    // Come back for the rest after the window had its turn.
    std::weak_ptr<Workspace *> alive = alive_;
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
  if (drained.signed_out && !session_end_told_) {
    session_end_told_ = true;
    emit signedOut();
  }
}

void Workspace::send_read_mark() {
  const auto conversation = read_mark_conversation_;
  read_mark_conversation_.reset();
  if (!conversation || state_.open_conversation != conversation || !state_.window_active ||
      state_.list_view) {
    return;
  }
  MessageList *list = state_.list_of(*conversation);
  if (list == nullptr || list->entries().empty()) {
    return;
  }
  jobs_->mark_read(*conversation, list->entries().back().message.id);
}

// ---- Operations -------------------------------------------------------------------------------

void Workspace::openConversation(qint64 conversation) {
  update([&](WorkspaceState &state, Effects &effects) {
    open_conversation(state, conversation, effects);
  });
}

void Workspace::openThread(qint64 conversation, qint64 root) {
  if (state_.thread && state_.thread->root_id == root) {
    return;  // nothing changes, nothing to redraw
  }
  update([&](WorkspaceState &state, Effects &effects) {
    open_thread(state, conversation, root, effects);
  });
}

void Workspace::closeThread() {
  update([](WorkspaceState &state, Effects &effects) { close_thread(state, effects); });
}

void Workspace::retryThread() {
  if (!state_.thread || !state_.thread->list->failed()) {
    return;
  }
  const std::int64_t conversation = state_.thread->conversation_id;
  const std::int64_t root = state_.thread->root_id;
  update([&](WorkspaceState &state, Effects &effects) {
    state.thread.reset();
    open_thread(state, conversation, root, effects);
  });
}

void Workspace::toggleFollow() {
  update([](WorkspaceState &state, Effects &effects) { follow_clicked(state, effects); });
}

QString Workspace::conversationTitle(qint64 conversation) const {
  auto it = state_.conversations.find(conversation);
  return it == state_.conversations.end() ? QString() : qs(conversation_title(state_, it->second));
}

void Workspace::upsert_conversation(Conversation conversation) {
  update([&](WorkspaceState &state, Effects &) {
    workspace::upsert_conversation(state, std::move(conversation));
  });
}

void Workspace::on_composer_send(Draft draft) {
  update([&](WorkspaceState &state, Effects &effects) {
    workspace::on_composer_send(state, std::move(draft), effects);
  });
}

void Workspace::thread_on_composer_send(Draft draft) {
  update([&](WorkspaceState &state, Effects &effects) {
    workspace::thread_on_composer_send(state, std::move(draft), effects);
  });
}

void Workspace::sendComposer() {
  Draft draft{.text = texts_[0].toStdString(), .files = std::move(stand_in_files_[0])};
  stand_in_files_[0].clear();
  texts_[0].clear();
  emit composerChanged();
  if (i18n::trim_white_space(draft.text).empty() && draft.files.empty()) {
    return;
  }
  on_composer_send(std::move(draft));
}

void Workspace::sendThreadComposer(bool broadcast) {
  Draft draft{.text = texts_[1].toStdString(),
              .files = std::move(stand_in_files_[1]),
              .broadcast = broadcast};
  stand_in_files_[1].clear();
  texts_[1].clear();
  emit composerChanged();
  if (i18n::trim_white_space(draft.text).empty() && draft.files.empty()) {
    return;
  }
  thread_on_composer_send(std::move(draft));
}

void Workspace::restoreFailedSend(qint64 id) {
  update([&](WorkspaceState &state, Effects &effects) {
    restore_failed_send(state, static_cast<std::uint64_t>(id), effects);
  });
}

void Workspace::dismissError() {
  update([](WorkspaceState &state, Effects &) { state.error.reset(); });
}

void Workspace::set_error(std::string text) {
  update([&](WorkspaceState &state, Effects &) { state.error = std::move(text); });
}

void Workspace::dismissTrustBanner() {
  auto banner = trust_banner(state_, trust_flags());
  if (!banner || banner->changed || !state_.connection.keyring) {
    return;
  }
  // The mark is cleared and the trust file written on the blocking pool; the banner goes when
  // the write is done.
  io::run_io(this, clear_renewed_job(state_.connection.keyring, banner->partner),
             [this] { emit changed(); });
}

void Workspace::openMembers() {
  if (!state_.open_conversation || !state_.conversations.contains(*state_.open_conversation)) {
    return;
  }
  if (dialog_builders().members) {
    dialog_builders().members(*this);
  }
}

void Workspace::openSecurityCode() {
  if (!state_.open_conversation) {
    return;
  }
  auto partner = dm_partner(state_, *state_.open_conversation);
  if (partner && dialog_builders().security_code) {
    dialog_builders().security_code(*this, *partner);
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

void Workspace::sign_out() {
  // The person has left either way; the answer outlives this workspace, so that a server that
  // could not be told is still reported.
  const std::string name =
      state_.server.name.empty() ? state_.connection.api.server : state_.server.name;
  io::run_io(QCoreApplication::instance(), core::session::sign_out(session_.api),
             [name, notify = notify_](core::api::Result<void> result) {
               if (result) {
                 return;
               }
               notify(Notification{
                   .summary = i18n::fill_placeholders(i18n::t("Signed out of {server}"),
                                                      {{"server", name}}),
                   .body = i18n::fill_placeholders(
                       i18n::t("The server could not be told, so your session there may still "
                               "be valid: {err}"),
                       {{"err", result.error().message}}),
               });
             });
  signed_out_by_person_ = true;
  emit signedOut();
}

// ---- List views and the me menu ---------------------------------------------------------------

void Workspace::openListView(int kind) {
  if (kind < 0 || kind > static_cast<int>(ListKind::Search)) {
    return;
  }
  open_list_view(static_cast<ListKind>(kind));
}

void Workspace::open_list_view(ListKind kind) {
  update([&](WorkspaceState &state, Effects &) {
    state.list_view = kind;
    state.list_results.reset();
    state.search_query.reset();
  });
}

void Workspace::set_list_results(std::optional<std::vector<MessageListEntry>> results) {
  update([&](WorkspaceState &state, Effects &) { state.list_results = std::move(results); });
}

void Workspace::set_search_query(std::optional<std::string> query) {
  update([&](WorkspaceState &state, Effects &) { state.search_query = std::move(query); });
}

void Workspace::set_channel_directory(std::optional<std::vector<Conversation>> channels) {
  update([&](WorkspaceState &state, Effects &) { state.channel_directory = std::move(channels); });
}

void Workspace::toggleMeMenu() {
  const bool opening = state_.me_menu == MeMenu::Closed;
  update([&](WorkspaceState &state, Effects &) {
    state.me_menu = opening ? MeMenu::Open : MeMenu::Closed;
  });
  if (opening) {
    emit focusMeMenu();
  }
}

void Workspace::togglePauseChoices() {
  update([](WorkspaceState &state, Effects &) {
    if (state.me_menu == MeMenu::Open) {
      state.me_menu = MeMenu::PauseChoices;
    } else if (state.me_menu == MeMenu::PauseChoices) {
      state.me_menu = MeMenu::Open;
    }
  });
}

void Workspace::closeMeMenu() {
  update([](WorkspaceState &state, Effects &) { state.me_menu = MeMenu::Closed; });
}

QVariantList Workspace::sidebarRows(int section) const {
  auto sections = sidebar_sections(state_.conversations);
  const auto &rows = section == 0 ? sections.channels : sections.others;
  QVariantList out;
  for (const Conversation *c : rows) {
    auto partner = dm_partner(state_, c->id);
    out.push_back(QVariantMap{
        {"id", static_cast<qint64>(c->id)},
        {"title", qs(conversation_title(state_, *c))},
        {"kind", qs(c->kind)},
        {"unread", static_cast<qint64>(c->unread)},
        {"mentions", static_cast<qint64>(c->mentions)},
        {"open", state_.open_conversation == c->id},
        {"online", partner.has_value() && state_.active_users.contains(*partner)},
    });
  }
  return out;
}

// ---- Dialogs ----------------------------------------------------------------------------------

void Workspace::open_dialog(QObject *dialog, const QUrl &view) {
  QObject *previous = dialog_.data();
  if (dialog != nullptr) {
    dialog->setParent(this);
  }
  dialog_ = dialog;
  dialog_view_ = dialog != nullptr ? view : QUrl();
  if (previous != nullptr && previous != dialog) {
    previous->deleteLater();
  }
  if (previous != dialog) {
    emit dialogChanged();
  }
  emit changed();
}

void Workspace::closeDialog() {
  open_dialog(nullptr, {});
  jobs_->focus_composer(ComposerSlot::Pane);
}

void Workspace::on_dialog_event(DialogEvent event) {
  if (std::holds_alternative<DialogEvent::Close>(event.value)) {
    closeDialog();
  } else if (auto *created = std::get_if<DialogEvent::Created>(&event.value)) {
    const std::int64_t id = created->conversation.id;
    upsert_conversation(std::move(created->conversation));
    closeDialog();
    openConversation(id);
  } else if (auto *show = std::get_if<DialogEvent::ShowSecurityCode>(&event.value)) {
    if (dialog_builders().security_code) {
      dialog_builders().security_code(*this, show->user_id);
    }
  }
}

void Workspace::on_settings_event(SettingsEvent event) {
  if (std::holds_alternative<SettingsEvent::Closed>(event.value)) {
    closeDialog();
  } else if (auto *saved = std::get_if<SettingsEvent::UserSaved>(&event.value)) {
    update([&](WorkspaceState &state, Effects &) {
      state.me = saved->user;
      const std::int64_t id = saved->user.id;
      state.users.insert_or_assign(id, std::move(saved->user));
      users_changed(state);
    });
  } else if (auto *key = std::get_if<SettingsEvent::ListKeyChanged>(&event.value)) {
    emit listKeyChanged(qs(key->key));
  }
}

void Workspace::set_dialog_builders(DialogBuilders builders) {
  dialog_builders() = std::move(builders);
}

void Workspace::set_composer_host(ComposerHost host) {
  host_ = std::move(host);
}

// ---- Properties -------------------------------------------------------------------------------

QString Workspace::serverName() const {
  return qs(state_.server.name);
}

void Workspace::setWindowActive(bool active) {
  state_.window_active = active;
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

MessageList *Workspace::openList() const {
  return state_.open_conversation ? state_.list_of(*state_.open_conversation) : nullptr;
}

MessageList *Workspace::threadList() const {
  return state_.thread ? state_.thread->list.get() : nullptr;
}

QString Workspace::threadTitle() const {
  if (!state_.thread) {
    return {};
  }
  return conversationTitle(state_.thread->conversation_id);
}

QString Workspace::error() const {
  return state_.error ? qs(*state_.error) : QString();
}

QVariantList Workspace::failedSends() const {
  QVariantList out;
  for (const auto &failed : state_.failed_sends) {
    if (failed.slot == ComposerSlot::Pane && state_.open_conversation != failed.conversation) {
      continue;
    }
    out.push_back(QVariantMap{{"id", static_cast<qint64>(failed.id)},
                              {"text", qs(failed.draft.text)},
                              {"fileCount", static_cast<int>(failed.draft.files.size())},
                              {"thread", failed.slot == ComposerSlot::Thread}});
  }
  return out;
}

void Workspace::setComposerText(const QString &text) {
  if (texts_[0] != text) {
    texts_[0] = text;
    emit composerChanged();
  }
}

void Workspace::setThreadComposerText(const QString &text) {
  if (texts_[1] != text) {
    texts_[1] = text;
    emit composerChanged();
  }
}

}  // namespace dwen::workspace
