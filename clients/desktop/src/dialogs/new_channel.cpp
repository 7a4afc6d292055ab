/*
 * Cleans a typed channel name, puts it with the purpose and the private flag into a JSON body and
 * hands that to the base dialog's submit_create.
 */
#include "dialogs/new_channel.hpp"

#include <boost/json/array.hpp>

#include "dwen/i18n/i18n.hpp"

namespace dwen::new_channel {

std::optional<std::string> channel_name(std::string_view typed) {
  std::string name = dialog::input_text(typed);
  // npos means that nothing but hash signs was typed, or nothing at all, and the whole name is
  // then erased: "##" ends up empty and gives none, while "#a#b" becomes "a#b" because later hash
  // signs stay.
  const auto first = name.find_first_not_of('#');
  // Only the hash signs go: a space after them stays in front of the word.
  name.erase(0, first == std::string::npos ? name.size() : first);
  if (name.empty()) {
    return std::nullopt;
  }
  return name;
}

boost::json::object channel_body(std::string name, std::string purpose, bool is_private) {
  boost::json::object body;
  body["name"] = std::move(name);
  body["purpose"] = std::move(purpose);
  body["private"] = is_private;
  body["member_ids"] = boost::json::array{};
  return body;
}

void NewChannel::togglePrivate() {
  private_ = !private_;
  emit stateChanged();
}

void NewChannel::createChannel(const QString &name, const QString &purpose) {
  auto chosen = channel_name(name.toStdString());
  if (!chosen) {
    set_error(QString::fromStdString(i18n::t("Give the channel a name.")));
    return;
  }
  submit_create("/api/v1/channels",
                channel_body(std::move(*chosen), dialog::input_text(purpose), private_));
}

}  // namespace dwen::new_channel
