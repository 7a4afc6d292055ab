// The account settings' window: its pages and their navigation, the snapshot of the view tests,
// and closing. The pages' own jobs are settings_profile.cpp, settings_password.cpp and
// settings_devices.cpp.
#include "settings/settings.hpp"

#include <utility>

#include <QVariantMap>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/proto/json.hpp"
#include "settings/settings_texts.hpp"
#include "shell/server_names.hpp"

namespace dwen::settings {

using texts::q;
using texts::t;

bool selectable(int page) {
  // Pages 0 to 3 pass; 4 (Emoji) has a row in the table but cannot be chosen.
  return page >= 0 && page <= static_cast<int>(SettingsPage::Devices);
}

std::string page_title(int page) {
  // Emoji (4) still has a title here although it is not selectable; -1 and 5 fall back to row 0.
  if (page < 0 || std::size_t(page) >= page_table.size()) {
    page = 0;
  }
  return t(page_table[std::size_t(page)].label);
}

// The input texts are read from me_, not from the parameter, which has been moved from by then.
// This relies on me_ being declared before name_, handle_ and title_. A list still waiting from an
// earlier change is reported as soon as the window opens.
Settings::Settings(core::api::ApiCtx api, User me, std::string server_name, Jobs jobs,
                   ListHandoff *handoff, QObject *parent)
    : Modal(parent), api_(std::move(api)), me_(std::move(me)), server_name_(std::move(server_name)),
      jobs_(std::move(jobs)), handoff_(handoff), name_(q(me_.name)), handle_(q(me_.handle)),
      title_(q(me_.title)) {
  if (handoff_ && handoff_->pending(api_.server)) {
    error_ = q(core::home::text_list_not_saved());
  }
}

Settings::Settings(QObject *parent) : Settings({}, {}, {}, Jobs::idle(), nullptr, parent) {
  // handoff_ is a QPointer and owns nothing; the parent passed here is what deletes the object
  // with the window.
  handoff_ = new ListHandoff(Jobs::idle(), nullptr, this);
}

QString Settings::loadSnapshot(const QString &json) {
  boost::system::error_code ec;
  const auto value = boost::json::parse(json.toStdString(), ec);
  if (ec || !value.is_object()) {
    return QStringLiteral("the snapshot is not a JSON object");
  }
  const auto &o = value.as_object();
  // A missing key and a value that is not a string both give none, so neither is an error.
  const auto text_at = [&](std::string_view key) -> std::optional<std::string> {
    const auto *text = o.if_contains(key);
    if (text == nullptr || !text->is_string()) {
      return std::nullopt;
    }
    return std::string(text->as_string());
  };
  // The record, devices and page are read into locals first, and members are assigned only after
  // the last check that can return an error. Keep new checks above the assignments, or a rejected
  // snapshot would leave the window half changed.
  std::optional<User> me;
  if (const auto *member = o.if_contains("me")) {
    auto read = proto::json::read<User>(boost::json::serialize(*member));
    if (!read) {
      return QStringLiteral("the own record does not read");
    }
    me = std::move(*read);
  }
  std::optional<std::vector<Device>> devices;
  if (const auto *member = o.if_contains("devices")) {
    // The snapshot holds the bare device array, while DevicesReply reads an object with "tokens",
    // so the array is wrapped first.
    auto read = proto::json::read<core::records::DevicesReply>(
        boost::json::serialize(boost::json::object{{"tokens", *member}}));
    if (!read) {
      return QStringLiteral("the devices do not read");
    }
    devices = std::move(read->tokens);
  }
  int page = this->page();
  if (const auto *member = o.if_contains("page")) {
    // Only a JSON integer is accepted: 2 selects Account, while 2.0 and "2" are refused.
    if (!member->is_int64() || !selectable(int(member->as_int64()))) {
      return QStringLiteral("no such page");
    }
    page = int(member->as_int64());
  }
  if (auto name = text_at("server_name")) {
    server_name_ = *name;
  }
  if (auto server = text_at("server")) {
    api_.server = *server;
  }
  if (me) {
    me_ = std::move(*me);
    name_ = q(me_.name);
    handle_ = q(me_.handle);
    title_ = q(me_.title);
  }
  if (devices) {
    devices_ = std::move(devices);
  }
  page_ = static_cast<SettingsPage>(page);
  // Unlike the other fields, these two are cleared when absent. {"page": 3} therefore shows the
  // Devices page with the devices already held, an empty error and an empty notice, and starts no
  // load.
  error_ = q(text_at("error").value_or(std::string{}));
  notice_ = q(text_at("notice").value_or(std::string{}));
  emit inputsChanged();
  emit stateChanged();
  return {};
}

Settings::~Settings() {
  // Covers a window destroyed without passing through requestClose.
  empty_passwords();
}

QString Settings::serverHost() const {
  return q(server_names::address_host(api_.server));
}

QString Settings::pageTitle() const {
  return q(page_title(page()));
}

QVariantList Settings::navRows() const {
  QVariantList rows;
  for (std::size_t i = 0; i < page_table.size(); ++i) {
    // The index doubles as the page number, so the table must stay in the order of SettingsPage.
    // The id is the untranslated label and stays the same in every language.
    const auto &row = page_table[i];
    rows.push_back(QVariantMap{{"id", q(row.label)},
                               {"label", q(t(row.label))},
                               {"icon", q(row.icon)},
                               {"group", q(t(row.group))},
                               {"selectable", selectable(int(i))}});
  }
  return rows;
}

void Settings::requestClose() {
  // The passwords go first, so whoever handles the signals below already finds the inputs empty.
  empty_passwords();
  emit inputsChanged();
  emit settingsEvent(workspace::SettingsEvent{workspace::SettingsEvent::Closed{}});
  emit finished();
}

void Settings::selectPage(int page) {
  if (!selectable(page)) {
    return;
  }
  page_ = static_cast<SettingsPage>(page);
  // Cleared before load_devices, so that anything the load sets is not wiped. A refused page
  // returns earlier and leaves both texts standing.
  error_.clear();
  notice_.clear();
  // Choosing Devices again while it is shown loads the list again.
  if (page_ == SettingsPage::Devices) {
    load_devices();
  }
  emit stateChanged();
}

}  // namespace dwen::settings
