// The state of one open server as plain C++, and the operations that change it. The Workspace
// view-model owns one WorkspaceState and hands every operation an Effects: the one door to jobs,
// the composers and the desktop, which tests replace with a recorder that chooses when and how
// each job ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/conversation/outgoing.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/live/live.hpp"
#include "dwen/core/live/socket.hpp"
#include "dwen/i18n/time.hpp"
#include "shell/notifications.hpp"
#include "workspace/message_list.hpp"
#include "workspace/view_kinds.hpp"

namespace dwen::workspace {

using core::conversation::ChatMessage;
using core::conversation::Conversation;
using core::conversation::MessageBody;
using core::conversation::OpenedMessage;
using core::records::User;

using ConversationMap = std::map<std::int64_t, Conversation>;

// Which composer: the pane's (under the conversation) or the thread panel's.
enum class ComposerSlot { Pane, Thread };

// What every job of a workspace copies: the session's context and its shared keyring.
struct ConnectionContext {
  core::api::ApiCtx api;
  core::keyring::Shared keyring;
};

// What a composer hands over when the person sends: the text, the attachments whose uploads are
// finished, and the thread composer's "Also send to the conversation" choice.
struct Draft {
  std::string text;
  std::vector<core::conversation::FileEntry> files;
  bool broadcast = false;
  // The local id of the send this draft was given back from, sent again with it while it is
  // unchanged (the server takes one post per local id); empty for a new draft.
  std::string local_id = {};
};

// What the error line tells of. A success of the same kind clears an error of that kind; a
// reconnection clears the kinds a lost connection may have caused.
enum class ErrorKind { Other, Send, Load, Reaction, Identity };

// A send the server did not take, kept until the person restores it into the composer (when the
// composer was not empty any more at the time).
struct FailedSend {
  std::uint64_t id = 0;
  ComposerSlot slot = ComposerSlot::Pane;
  std::int64_t conversation = 0;
  Draft draft;
};

// The open thread: its root and replies, in id order.
struct ThreadPanel {
  std::unique_ptr<MessageList> list;
  std::int64_t conversation_id = 0;
  std::int64_t root_id = 0;
  // Shown and sent in order through the core's gate, one follow request in flight at a time.
  core::conversation::FollowGate follow{false};
  bool following() const { return follow.shown(); }
};

// One send, as the job gets it.
struct SendRequest {
  std::uint64_t id = 0;  // the send's number, to find its draft again when it fails
  ComposerSlot slot = ComposerSlot::Pane;
  std::int64_t conversation = 0;
  std::optional<std::int64_t> thread_root;
  bool broadcast = false;
  Draft draft;
  core::outgoing::MentionDirectory directory;
  std::string local_id = {};  // the draft's own, or a new one
};

// Counts the changes of the parts the sidebar and the list views draw from: a reader keeps the
// counts it last drew and builds again only what reads a part whose count moved. Every operation
// that changes a part bumps its count.
struct Revisions {
  std::uint64_t users = 0;  // `users` or `me`, or a conversation's name
  std::uint64_t conversations =
      0;                       // `conversations`: added, removed, renamed, counts, last message
  std::uint64_t presence = 0;  // `active_users`
  friend bool operator==(const Revisions &, const Revisions &) = default;
};

struct WorkspaceState {
  User me;
  std::optional<std::int64_t> open_conversation;
  ConnectionContext connection;
  // The server id remembered at sign-in, for the identity check of every resync.
  std::optional<std::string> stored_server_id;
  core::records::ServerInfo server;
  std::optional<ThreadPanel> thread;
  std::optional<std::string> error;
  ErrorKind error_kind = ErrorKind::Other;
  std::map<std::int64_t, User> users;
  ConversationMap conversations;
  std::set<std::int64_t> active_users;
  Revisions revisions;
  std::map<std::int64_t, std::unique_ptr<MessageList>> message_lists;
  // Where every message list's rows come from (the messages area), none while it is not there.
  RowSource *rows = nullptr;
  bool live = false;
  bool window_active = false;
  MeMenu me_menu = MeMenu::Closed;
  std::optional<ListKind> list_view;
  std::vector<FailedSend> failed_sends;
  // The local ids of the sends in flight, each true once its message has arrived live: a send
  // whose answer was lost after the server took it is not given back.
  std::map<std::string, bool> sending;
  // The drafts of failed sends given back into a composer, by local id, taken out again when
  // their message arrives after all.
  std::vector<std::pair<std::string, ComposerSlot>> restored_sends;
  // The ids of the latest new messages counted into each conversation's unread and mentions: a
  // message delivered twice counts once, also when it was read in between.
  std::map<std::int64_t, std::set<std::int64_t>> counted;
  // The server no longer knows the session (HTTP 401 to one of this workspace's loads, sends or
  // resyncs): the session is over, as when the live stream says so.
  bool session_ended = false;
  // At most one resync runs; a reconnect while it runs asks for one more after it.
  bool resync_running = false;
  bool resync_wanted = false;

  // Numbers for loads and resyncs: a result carries the number it was started with and applies
  // only while it is still the latest of its kind.
  std::uint64_t next_generation = 1;
  std::uint64_t resync_generation = 0;
  std::uint64_t thread_generation = 0;

  std::uint64_t take_generation() { return next_generation++; }
  MessageList *list_of(std::int64_t conversation) const;
};

// Jobs, composers and the desktop, as the operations below reach them.
class Effects {
 public:
  virtual ~Effects() = default;

  // ---- Jobs (each ends in the applier named) ----
  // load_page_done
  virtual void load_page(std::int64_t conversation, std::uint64_t generation) = 0;
  // Fire and forget: POST the read mark {"message_id": id}.
  virtual void mark_read(std::int64_t conversation, std::int64_t message_id) = 0;
  // A read mark for the newest message of the open conversation, sent after a short quiet time.
  virtual void schedule_read_mark(std::int64_t conversation) = 0;
  // notify_incoming
  virtual void open_message(ChatMessage message, bool is_new, bool top_level) = 0;
  // reopen_sealed_done
  virtual void reopen_sealed(std::int64_t conversation, std::vector<ChatMessage> messages) = 0;
  // resync_done
  virtual void resync(std::uint64_t generation) = 0;
  // After 800 ms plus the current milliseconds: answer the server's key requests.
  virtual void key_answers() = 0;
  // The DM partner's trust lookup; its end only redraws.
  virtual void trust_lookup(std::int64_t partner, std::string own_id, std::string other_id) = 0;
  // load_thread_done
  virtual void load_thread(std::int64_t root, std::uint64_t generation) = 0;
  // send_done
  virtual void send(SendRequest request) = 0;
  // follow_done
  virtual void follow(std::int64_t root, bool following) = 0;
  // icon_done
  virtual void fetch_icon(std::string path) = 0;
  // The server has no icon any more: the held one goes at once, and a fetch still running for
  // an earlier address no longer sets it.
  virtual void drop_icon() = 0;

  // ---- The desktop ----
  virtual void notify(notifications::Notification notification) = 0;

  // ---- Composers ----
  virtual void set_placeholder(ComposerSlot slot, std::string text) = 0;
  virtual void focus_composer(ComposerSlot slot) = 0;
  virtual bool composer_empty(ComposerSlot slot) const = 0;
  virtual void restore_draft(ComposerSlot slot, Draft draft) = 0;
  // Takes the draft of that local id out of the composer again, when the composer still holds
  // it as it was given back; anything the person changed stays.
  virtual void drop_restored(ComposerSlot slot, const std::string &local_id) = 0;
};

// ---- The error line ---------------------------------------------------------------------------

void show_error(WorkspaceState &state, std::string text, ErrorKind kind);
// Clears the error line when it tells of an error of that kind.
void clear_error(WorkspaceState &state, ErrorKind kind);
// The live stream is connected again: errors that a lost connection may have caused go.
void clear_connection_errors(WorkspaceState &state);

// ---- Names from the server -------------------------------------------------------------------

// A record as the server gave it, its texts made fit to show beside others
// (`core::names::shown_name`: no bidirectional controls that would make one name read as another,
// no control characters, one line): a person's handle, names, title and status text; a
// conversation's name, topic and purpose. Every record a view shows passes here as it arrives.
void shown_names(User &user);
void shown_names(Conversation &conversation);

// ---- Conversations ----------------------------------------------------------------------------

// Tells the keyring the conversation's send state, then stores the record whole, its names made
// fit to show.
void upsert_conversation(WorkspaceState &state, Conversation conversation);

// The conversations the sidebar lists: joined (a membership that is not hidden) and not
// archived. Channels (kinds "channel" and "private") by name in UTF-8 byte order; then the
// others by last_message_at, latest first, those without one last.
struct SidebarSections {
  std::vector<const Conversation *> channels;
  std::vector<const Conversation *> others;
};
SidebarSections sidebar_sections(const ConversationMap &conversations);

// A channel's name; otherwise the other members' display names joined by ", ", or
// "{name} (you)".
std::string conversation_title(const WorkspaceState &state, const Conversation &conversation);
// The same over the own record and the users by id: the one title of the sidebar, the pane and
// the list cards. Members missing from `users` are left out (no empty name, no stray ", ").
std::string conversation_title(const Conversation &conversation, const User &me,
                               const std::map<std::int64_t, User> &users);
// The first member other than the person of a "dm" conversation.
std::optional<std::int64_t> dm_partner(const WorkspaceState &state, std::int64_t conversation);
// (own, other): a person's "account" when present, else the id in decimal.
std::pair<std::string, std::string> trust_ids(const WorkspaceState &state, std::int64_t user_id);
// Handles and channel names to ids, for turning typed mentions into tokens.
core::outgoing::MentionDirectory mention_directory(const WorkspaceState &state);

// The users changed (a name, say), or a conversation's name: every message list's rows are built
// again, since they show these names as authors, in mentions, reactions and system lines.
void users_changed(WorkspaceState &state);

// ---- Bootstrap and opening --------------------------------------------------------------------

void apply_bootstrap(WorkspaceState &state, core::session::Bootstrap bootstrap, Effects &effects);
// The conversation opened first: a default one ("general" first, then by id), else the first
// channel of the sidebar, else none.
std::optional<std::int64_t> first_conversation(const WorkspaceState &state);

// Shows a conversation; the loaded lists of the others are let go.
void open_conversation(WorkspaceState &state, std::int64_t conversation, Effects &effects);
void load_first_page(WorkspaceState &state, std::int64_t conversation, Effects &effects);
void load_page_done(WorkspaceState &state, std::int64_t conversation, std::uint64_t generation,
                    core::api::Result<core::conversation::PageResult> result, Effects &effects);

// "Message #{channel}" / "Message {name}"; empty for a conversation that is not known.
std::string composer_placeholder(const WorkspaceState &state, std::int64_t conversation);

// ---- Threads and sending ----------------------------------------------------------------------

void open_thread(WorkspaceState &state, std::int64_t conversation, std::int64_t root,
                 Effects &effects);
void load_thread_done(WorkspaceState &state, std::int64_t root, std::uint64_t generation,
                      core::api::Result<core::conversation::ThreadResult> result, Effects &effects);
void close_thread(WorkspaceState &state, Effects &effects);
// The follow button: flips the shown flag at once and sends through the gate.
void follow_clicked(WorkspaceState &state, Effects &effects);
void follow_done(WorkspaceState &state, std::int64_t root, bool ok, Effects &effects);

// The pane composer's send: to the open conversation, no thread, never broadcast.
void on_composer_send(WorkspaceState &state, Draft draft, Effects &effects);
// The thread composer's send: to the open thread, with its broadcast choice.
void thread_on_composer_send(WorkspaceState &state, Draft draft, Effects &effects);
// The end of a send. Taken (or its message already arrived): a send error goes. Failed: the error
// line, and the draft back into its composer when that is empty, else kept as a failed send to
// restore.
void send_done(WorkspaceState &state, SendRequest request, core::api::Result<ChatMessage> result,
               Effects &effects);
// A new message arrived live and was opened. When it is the person's own message of a send that
// still waits (its body opened verified and signed by this account's own identity, whatever the
// server says of its author), the send of its local id was taken after all: a draft given back
// from it leaves its composer (unless changed), a kept failed send of it is dropped, and its
// error goes. Any other message of that local id changes nothing.
void own_post_arrived(WorkspaceState &state, const OpenedMessage &opened, Effects &effects);
// The same for the messages of a page, a thread or a resync loaded: the message of a send may
// come that way only, when its live event was lost.
void own_posts_loaded(WorkspaceState &state, const std::vector<MessageListEntry> &entries,
                      Effects &effects);
// Puts a kept failed send back into its composer (after what is there).
void restore_failed_send(WorkspaceState &state, std::uint64_t id, Effects &effects);

// ---- Live -------------------------------------------------------------------------------------

// What one live item asks of the view-model beyond the state: emitting SignedOut.
enum class ItemOutcome { Applied, SignedOut };
ItemOutcome apply_live_item(WorkspaceState &state, core::socket::LiveItem item, Effects &effects);
// One frame's value, read as a live event by the core's reader: a value that is no event, or an
// event of a type this client does not know, changes nothing.
void apply_live_event(WorkspaceState &state, const boost::json::value &event, Effects &effects);
void apply_event(WorkspaceState &state, core::live::LiveEvent event, Effects &effects);

// Applies the queued live items in order for at most `budget`, so that a burst leaves the window
// its frames: `more` when items are left for the next turn.
struct Drained {
  bool applied = false;
  bool signed_out = false;
  bool more = false;
};
Drained drain_live_items(WorkspaceState &state, core::socket::LiveReceiver &items, Effects &effects,
                         std::chrono::microseconds budget);
// The budget of one turn of the live loop: a quarter of a 60 Hz frame, so that the list's layout,
// its new rows and the hand-over to the render thread fit in the same frame.
inline constexpr std::chrono::microseconds live_slice{4000};
// The messages of entries whose key was missing when they were opened.
std::vector<ChatMessage> still_sealed(const std::vector<MessageListEntry> &entries);
void retry_sealed_messages(WorkspaceState &state, std::int64_t conversation, Effects &effects);
void reopen_sealed_done(WorkspaceState &state, std::int64_t conversation,
                        std::vector<OpenedMessage> opened, Effects &effects);

// What a resync job gives: the bootstrap, or why there is none.
using ResyncResult = core::api::Result<core::session::Bootstrap>;
// Starts a resync, or when one is running asks for one more once it ends.
void request_resync(WorkspaceState &state, Effects &effects);
// Applies the snapshot (a failure keeps users and conversations), drops the lists of the
// conversations that are not open, and brings the open one up to date in place.
void resync_done(WorkspaceState &state, std::uint64_t generation, ResyncResult result,
                 Effects &effects);
// Loads the newest page of a conversation into its loaded list without emptying it first (a
// list that is not loaded yet is loaded afresh).
void refresh_list(WorkspaceState &state, std::int64_t conversation, Effects &effects);
// Whether a failed request says that the server no longer knows the session.
bool ends_session(const core::api::ApiError &error);
// A removed conversation: gone from the map; when it was open its list and thread panel go and
// the first conversation opens.
void remove_conversation(WorkspaceState &state, std::int64_t conversation, Effects &effects);

// ---- Incoming messages and notifications ------------------------------------------------------

// The notification level that counts for a conversation: its membership's own level when set
// (not empty, not "default"), else the person's, else "all".
std::string notify_level(const WorkspaceState &state, const Conversation &conversation);
bool should_notify(const WorkspaceState &state, const OpenedMessage &opened, bool is_new,
                   i18n::Instant now);
notifications::Notification compose_notification(const WorkspaceState &state,
                                                 const OpenedMessage &opened);
// Decides and shows the notification, then puts the message into the open thread panel and the
// conversation's loaded list; asks for a read mark when it lands in front of the person.
void notify_incoming(WorkspaceState &state, OpenedMessage opened, bool is_new, bool top_level,
                     Effects &effects, i18n::Instant now);

}  // namespace dwen::workspace
