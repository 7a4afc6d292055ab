#include "app_fixtures.hpp"
#include "app/dialog_builders.hpp"

#include "app/app.hpp"
#include "shell/theme.hpp"
#include "sign_in/sign_in.hpp"
#include "messages/row_data.hpp"
#include "messages/workspace_messages.hpp"
#include "workspace/workspace.hpp"

#include "dwen/testing/stand_ins.hpp"

#include "dwen/core/keys/keyring.hpp"

#include <QAccessible>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QVariantMap>

#include <memory>

namespace dwen::testing {

namespace {

namespace api = core::api;

// The outcome is taken by value so that it lives in the coroutine's frame. The body runs only when
// the awaitable is awaited, by which time the caller's locals are gone and a reference would
// dangle.
boost::asio::awaitable<api::Result<core::session::Bootstrap>>
scripted_load(api::Result<core::session::Bootstrap> outcome) {
  co_return outcome;
}

boost::asio::awaitable<api::Result<void>> revoke_answer(api::Result<void> answer) {
  co_return answer;
}

// QObject keeps the question of a signal's receivers for itself and its kind; this is one.
struct SignalProbe : QObject {
  using QObject::isSignalConnected;
};

bool acts_on_click(const QQuickItem *item) {
  const QMetaObject *meta = item->metaObject();
  // A mouse area's own `enabled` stands beside the item's.
  if (qstrcmp(meta->className(), "QQuickMouseArea") != 0 || !item->property("enabled").toBool()) {
    return false;
  }
  // The lookup needs the exact normalised signature and gives -1 when there is no such signal. The
  // index counts from the start of the whole meta-object, so it can go straight to method().
  const int index = meta->indexOfSignal("clicked(QQuickMouseEvent*)");
  if (index < 0) {
    return false;
  }
  // The using declaration still names QObject's own member, so the pointer's type is a member of
  // QObject and not of SignalProbe. That lets it be called on an item that is no SignalProbe,
  // without a cast.
  const auto connected = &SignalProbe::isSignalConnected;
  return (item->*connected)(meta->method(index));
}

// An item without an accessible interface counts as one without a name, and so does a name made
// only of spaces, because the text is trimmed.
QString accessible_name(QQuickItem *item) {
  QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
  return face != nullptr ? face->text(QAccessible::Name).trimmed() : QString();
}

QString path_of(const QQuickItem *item) {
  QStringList names;
  // Climbs the visual parents and prepends each, so the outermost comes first: "send" inside
  // "card" ends in "card/send". The climb does not stop at the root the search began from, and an
  // item without an object name is shown by its class.
  for (const QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
    names.prepend(at->objectName().isEmpty() ? QString::fromUtf8(at->metaObject()->className())
                                             : at->objectName());
  }
  return names.join(u'/');
}

// Visits an item before its children and appends what it finds, so an ancestor inside the searched
// tree has been judged before a mouse area below it is.
void collect_unusable(QQuickItem *item, QStringList &found) {
  // Both calls give the effective state, which takes in the ancestors. Nothing below a hidden or
  // disabled item can be used either, so its whole subtree is left out.
  if (!item->isVisible() || !item->isEnabled()) {
    return;
  }
  if (item->activeFocusOnTab() && accessible_name(item).isEmpty()) {
    found.push_back(QStringLiteral("unnamed: ") + path_of(item));
  }
  if (acts_on_click(item)) {
    QQuickItem *stop = item;
    // Looks at the item itself and at most three parents. With no match, up = 0, 1 and 2 move to
    // the parent, the grandparent and the one above; the loop then ends without testing that last
    // one, which is why the condition is asked again below.
    for (int up = 0; stop != nullptr && !stop->activeFocusOnTab() && up < 3; ++up) {
      stop = stop->parentItem();
    }
    if (stop == nullptr || !stop->activeFocusOnTab()) {
      // A mouse area that is its own tab stop needs no further entry here, as the check above has
      // already reported it if it has no name. A stop further up is reported once, however many
      // mouse areas lean on it; the comparison is by path, so stops with equal paths share one
      // entry. This also catches a stop above the searched root, which the walk itself never
      // visits.
      found.push_back(QStringLiteral("no keyboard: ") + path_of(item));
    } else if (stop != item && accessible_name(stop).isEmpty() &&
               !found.contains(QStringLiteral("unnamed: ") + path_of(stop))) {
      found.push_back(QStringLiteral("unnamed: ") + path_of(stop));
    }
  }
  const QList<QQuickItem *> children = item->childItems();
  for (QQuickItem *child : children) {
    collect_unusable(child, found);
  }
}

}  // namespace

// A null root gives an empty list.
QStringList AppFixtures::unusableControls(QQuickItem *root) {
  QStringList found;
  if (root != nullptr) {
    collect_unusable(root, found);
  }
  return found;
}

QObject *AppFixtures::signIn(bool adding, const QString &homeDomain) {
  std::optional<core::vault::Home> home;
  if (!homeDomain.isEmpty()) {
    home.emplace();
    home->domain = homeDomain.toStdString();
    home->handle = "@ada@" + home->domain;
    home->server = "https://" + home->domain;
  }
  // The home account is captured by copy, as the view may ask for it long after this function has
  // returned. The other two callbacks answer with empty lists.
  sign_in::Context context{[home] { return home; }, [] { return std::vector<std::string>{}; },
                           [] { return std::vector<sign_in::Known>{}; }};
  auto *view = new sign_in::SignIn(std::nullopt, std::nullopt, adding, std::move(context));
  // The view has no parent, so the engine's garbage collector deletes it once no script refers to
  // it. A test must hold on to the result for as long as it uses it.
  QQmlEngine::setObjectOwnership(view, QQmlEngine::JavaScriptOwnership);
  return view;
}

void AppFixtures::found(QObject *object, const QString &registration, const QString &kind,
                        const QString &accountsFrom) {
  // The cast gives null for a null object as well as for one of another type, and the call then
  // does nothing.
  auto *view = qobject_cast<sign_in::SignIn *>(object);
  if (view == nullptr) {
    return;
  }
  sign_in::action::Found found;
  found.address = "https://chat.lakeside.org";
  found.info.name = "Lakeside";
  found.info.id = "srv-lake";
  found.info.registration = registration.toStdString();
  found.info.kind = kind.toStdString();
  // Whatever follows "list:" becomes a single entry, with no splitting at commas. Any text that is
  // neither "any" nor such a list leaves the field as it was default made.
  if (accountsFrom == "any") {
    found.info.accounts_from = core::records::AccountsFrom{"any", {}};
  } else if (accountsFrom.startsWith("list:")) {
    found.info.accounts_from =
        core::records::AccountsFrom{"list", {accountsFrom.mid(5).toStdString()}};
  }
  view->act(sign_in::action::FindServer{});  // as if the search had started
  view->act(found);
}

QObject *AppFixtures::app(const QVariantList &servers, const QVariantMap &home,
                          const QVariantMap &options) {
  struct Server {
    std::string address;
    std::string name;
    std::int64_t mentions = 0;
    bool fails = false;
    bool admin = false;
    bool unreachable = false;  // ending a token there fails
  };
  // Shared, because the callbacks for the first load and for ending a token both read the list
  // after this function has returned.
  auto scripted = std::make_shared<std::vector<Server>>();
  core::vault::Accounts accounts;
  for (const QVariant &item : servers) {
    // Keys the map lacks turn into an empty string, 0 or false, so a test names only what matters
    // to it.
    const QVariantMap map = item.toMap();
    Server server{map.value("address").toString().toStdString(),
                  map.value("name").toString().toStdString(),
                  map.value("mentions").toLongLong(),
                  map.value("fails").toBool(),
                  map.value("admin").toBool(),
                  map.value("unreachable").toBool()};
    core::vault::Saved saved;
    // Copies the address while `server` still holds it; the push into the scripted list at the end
    // of the loop moves it away.
    saved.server = server.address;
    saved.token = "token";
    accounts.sessions.push_back(saved);
    scripted->push_back(std::move(server));
  }

  if (!home.isEmpty()) {
    core::vault::Home stored;
    stored.handle = home.value("handle").toString().toStdString();
    stored.server = home.value("server").toString().toStdString();
    stored.token = "home-token";
    accounts.home = std::move(stored);
  }

  app::Services services;
  // Gives the accounts as they were scripted, each time it is asked. What save_accounts is handed
  // is not kept, so a later load does not show it.
  services.load_accounts = [accounts] { return accounts; };
  const std::string save_error = options.value("saveError").toString().toStdString();
  services.save_accounts =
      [save_error](const core::vault::Accounts &) -> std::expected<void, std::string> {
    if (!save_error.empty()) {
      return std::unexpected(save_error);
    }
    return {};
  };
  services.open_saved = [](const core::vault::Saved &saved) -> api::Result<core::session::Session> {
    core::session::Session session;
    session.api = api::connect("http://127.0.0.1:9", saved.token);
    // The scripted address replaces the one given by connect, because the first load and the
    // token's end find their server by comparing ctx.server with it.
    session.api.server = saved.server;
    return session;
  };
  services.first_load = [scripted](api::ApiCtx ctx, std::optional<std::string>,
                                   core::keyring::Shared) {
    // The first entry with the address decides. Were an address listed twice, the second entry's
    // name, mentions and failure would not be seen here.
    for (const Server &server : *scripted) {
      if (server.address != ctx.server) {
        continue;
      }
      if (server.fails) {
        return scripted_load(std::unexpected(api::ApiError{"Down for the test.", 503}));
      }
      core::session::Bootstrap first;
      first.server.name = server.name;
      first.me.id = 1;
      first.me.handle = "ana";
      first.me.display_name = "Ana Lima";
      first.me.is_active = true;
      first.me.is_admin = server.admin;
      core::records::User other;
      other.id = 2;
      other.handle = "bruno";
      other.display_name = "Bruno Sá";
      other.is_active = true;
      first.users = {first.me, other};
      core::conversation::Conversation channel;
      channel.id = 1;
      channel.kind = "channel";
      channel.name = "general";
      channel.mentions = server.mentions;
      // Mentions are counted as unread messages too, so a server scripted with 3 mentions has 3
      // unread and not 0.
      channel.unread = server.mentions;
      channel.membership = core::conversation::Membership{};
      first.conversations.push_back(channel);
      return scripted_load(std::move(first));
    }
    // Reached when no scripted server has the address. The error carries no status, unlike the 503
    // of a server that is set to fail.
    return scripted_load(std::unexpected(api::ApiError{"Unknown.", std::nullopt}));
  };
  services.build_workspace = [](core::session::Bootstrap first, core::session::Session session,
                                std::shared_ptr<const workspace::DialogBuilders> dialogs,
                                QObject *parent) {
    return workspace::Workspace::build(std::move(first), std::move(session), std::move(dialogs),
                                       parent);
  };
  services.revoke = [scripted](api::ApiCtx ctx) {
    // Looks through all entries until one matches and is unreachable, so an unknown address ends
    // its token without an error.
    for (const Server &server : *scripted) {
      if (server.address == ctx.server && server.unreachable) {
        return revoke_answer(std::unexpected(api::ApiError{"Could not connect.", std::nullopt}));
      }
    }
    return revoke_answer({});
  };
  services.appearance = [] { return theme::Appearance::Light; };
  // The services are moved into the app, so each callback has to be set before this line, and the
  // app is started only after it.
  auto *made = new app::DwenApp(std::move(services), nullptr);
  made->start();
  QQmlEngine::setObjectOwnership(made, QQmlEngine::JavaScriptOwnership);
  return made;
}

QObject *AppFixtures::messageRow(const QVariantMap &row) {
  using namespace dwen::messages;
  // Turns the list of maps under `key` into a list of typed values, with `make` building each one.
  // A missing key gives an empty list. It reads `row` by reference, so it must not be kept beyond
  // this call.
  const auto list = [&](const char *key, auto make) {
    QVariantList out;
    for (const QVariant &item : row.value(key).toList()) {
      out.push_back(QVariant::fromValue(make(item.toMap())));
    }
    return out;
  };
  RowFields f;
  f.layout = {.id = row.value("id").toDouble(),
              .conversation_id = row.value("conversationId").toDouble(),
              .separator = row.value("separator").toString(),
              .system = row.value("system").toBool(),
              .grouped = row.value("grouped").toBool(),
              .divider = row.value("divider").toString(),
              .first = row.value("first").toBool(),
              .last = row.value("last").toBool(),
              .clock = row.value("clock").toString(),
              .system_before = row.value("systemBefore").toString(),
              .system_name = row.value("systemName").toString(),
              .system_after = row.value("systemAfter").toString()};
  f.header = {.author_name = row.value("authorName").toString(),
              .trust_mark = row.value("trustMark").toString(),
              .trust_mark_changed = row.value("trustMarkChanged").toBool(),
              .author_seed = row.value("authorSeed").toDouble(),
              .author = row.value("author"),
              .edited = row.value("edited").toBool(),
              .tint = row.value("tint").toBool()};
  f.body = {.kind = row.value("bodyKind").toString(),
            .me = row.value("me").toBool(),
            .shown_text = row.value("shownText").toString(),
            .plain_text = row.value("plainText").toString(),
            .notice = row.value("notice").toString(),
            .can_retry = row.value("canRetry").toBool()};
  // Passed on as it came, while files, reactions, actions and repliers are converted to their own
  // types.
  f.blocks = row.value("blocks").toList();
  f.files = list("files", [](const QVariantMap &m) {
    return RowFile{.id = m.value("id").toDouble(),
                   .name = m.value("name").toString(),
                   .picture = m.value("picture").toBool(),
                   .width = m.value("width").toInt(),
                   .height = m.value("height").toInt(),
                   .preview = m.value("preview").value<QImage>(),
                   .icon = m.value("icon").toString(),
                   .size = m.value("size").toString(),
                   .tooltip = m.value("tooltip").toString()};
  });
  f.reactions = list("reactions", [](const QVariantMap &m) {
    return RowChip{.id = m.value("id").toString(),
                   .emoji = m.value("emoji").toString(),
                   .asText = m.value("asText").toBool(),
                   .count = m.value("count").toString(),
                   .mine = m.value("mine").toBool(),
                   .tooltip = m.value("tooltip").toString()};
  });
  f.actions = list("actions", [](const QVariantMap &m) {
    return RowAction{.id = m.value("id").toString(),
                     .icon = m.value("icon").toString(),
                     .tooltip = m.value("tooltip").toString(),
                     .action = m.value("action").toInt()};
  });
  f.thread = {.summary = row.value("threadSummary").toBool(),
              .reply_count = row.value("replyCount").toString(),
              .last_reply = row.value("lastReply").toString(),
              .repliers = list("repliers", [](const QVariantMap &m) {
                return RowReplier{.seed = m.value("seed").toDouble(), .user = m.value("user")};
              })};
  // The parent keeps the row alive when scripts no longer refer to it, so rows add up until the
  // fixtures go.
  return new MessageRowData(std::move(f), this);
}

void AppFixtures::putMessage(QObject *object, qint64 id, const QString &text) {
  auto *ws = qobject_cast<dwen::workspace::Workspace *>(object);
  auto *list = ws != nullptr ? ws->openList() : nullptr;
  if (list == nullptr) {
    qWarning("putMessage: no open list");
    return;
  }
  dwen::core::conversation::ChatMessage message;
  message.id = id;
  message.conversation_id = ws->openConversation();
  // Not the own user, who has id 1 in workspace(), so the message counts as someone else's.
  message.user_id = 2;
  message.kind = "message";
  // The time follows from the id alone: 125 % 60 is 5, padded to "15:05:00". Ids 0 to 59 rise
  // through the hour and 60 starts again at its first minute, so a test that relies on the order
  // should stay within one such run.
  const int minute = static_cast<int>(id % 60);
  message.created_at =
      QStringLiteral("2026-01-05T15:%1:00Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString();
  dwen::core::conversation::MessageBody body;
  dwen::core::conversation::MessageBody::Rich rich;
  rich.text = text.toStdString();
  body.value = std::move(rich);
  list->insert_sorted(dwen::workspace::message_entry(std::move(message), std::move(body)));
}

void AppFixtures::touchMessage(QObject *object, qint64 id) {
  auto *ws = qobject_cast<dwen::workspace::Workspace *>(object);
  auto *list = ws != nullptr ? ws->openList() : nullptr;
  if (list != nullptr) {
    list->touch(list->index_of(id));
  }
}

QObject *AppFixtures::workspace(const QVariantMap &options) {
  core::session::Bootstrap first;
  first.server.name = "North";
  first.me.id = 1;
  first.me.handle = "ana";
  first.me.display_name = "Ana Lima";
  first.me.is_active = true;
  first.users = {first.me};
  // The second argument is the default, so the channel is there unless the option is given as
  // false.
  if (options.value("conversation", true).toBool()) {
    core::conversation::Conversation channel;
    channel.id = 10;
    channel.kind = "channel";
    channel.name = "general";
    channel.membership = core::conversation::Membership{};
    first.conversations.push_back(channel);
  }
  core::session::Session session;
  session.api = api::connect("http://127.0.0.1:9", std::string("ana-token"));
  // The keys are generated anew at each call, so nothing sealed under one workspace can be
  // expected to open in another.
  session.keyring = std::make_shared<core::keyring::KeyringState>(
      session.api, 1, 1, proto::codec::generate_key(), proto::codec::generate_key(),
      core::trust::TrustState{});
  session.user_id = 1;
  auto *made = workspace::Workspace::build(std::move(first), std::move(session),
                                           dwen::app::make_dialog_builders(nullptr), nullptr,
                                           workspace::Workspace::BuildOptions{.live = false});
  QQmlEngine::setObjectOwnership(made, QQmlEngine::JavaScriptOwnership);
  return made;
}

QStringList AppFixtures::standInDrift(QObject *standIn, const QString &type,
                                      const QStringList &testOwn) {
  // The static meta-object describes the real type without an instance of it.
  const QMetaObject *real =
      type == QLatin1String("Workspace")           ? &workspace::Workspace::staticMetaObject
      : type == QLatin1String("WorkspaceMessages") ? &messages::WorkspaceMessages::staticMetaObject
                                                   : nullptr;
  if (standIn == nullptr || real == nullptr) {
    return {QStringLiteral("no stand-in, or no view-model called %1").arg(type)};
  }
  return stand_in_drift(*standIn, *real, testOwn);
}

void AppFixtures::setTheme(const QString &key) {
  theme::set_theme(key.toStdString(), theme::Appearance::Light);
}

}  // namespace dwen::testing
