// The New channel dialog: a name, an optional purpose and a private switch, posted to
// "/api/v1/channels"; the made conversation goes to the workspace as Created.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "dialogs/dialog.hpp"

namespace dwen::new_channel {

// The name to send: trimmed, then every leading "#" removed and nothing trimmed after that (so
// "# plans" is " plans", "##plans" is "plans"). None when nothing is left.
std::optional<std::string> channel_name(std::string_view typed);

// {"name", "purpose", "private", "member_ids": []} in that order.
boost::json::object channel_body(std::string name, std::string purpose, bool is_private);

class NewChannel : public dwen::dialog::CreateDialog {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isPrivate READ isPrivate NOTIFY stateChanged FINAL)

 public:
  explicit NewChannel(QObject *parent = nullptr) : NewChannel(core::api::ApiCtx{}, parent) {}
  explicit NewChannel(core::api::ApiCtx api, QObject *parent = nullptr)
      : CreateDialog(std::move(api), parent) {}

  bool isPrivate() const { return private_; }

  // The click on "private".
  Q_INVOKABLE void togglePrivate();
  // The submit: the "create-channel" click and Enter in either input. An empty name shows
  // "Give the channel a name." and sends nothing (busy is not looked at).
  Q_INVOKABLE void createChannel(const QString &name, const QString &purpose);

 private:
  bool private_ = false;
};

}  // namespace dwen::new_channel
