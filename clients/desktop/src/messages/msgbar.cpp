/*
 * Turns a row's actions into ready-to-draw buttons, using each action's number as the index into
 * the parallel icon and tooltip tables.
 */
#include "messages/msgbar.hpp"

#include "dwen/i18n/i18n.hpp"
#include "shell/ui.hpp"

namespace dwen::msgbar {

std::vector<Button> hover_buttons(const std::vector<MessageAction> &actions,
                                  std::int64_t message_id) {
  std::vector<Button> buttons;
  buttons.reserve(actions.size());
  for (const auto action : actions) {
    const auto index = static_cast<std::size_t>(action);
    // An action numbered 4 or higher has no table entry and gets no button.
    if (index >= icons.size()) {
      continue;
    }
    buttons.push_back({action, ui::dynamic_id(tooltips[index], message_id),
                       std::string(icons[index]), i18n::t(tooltips[index])});
  }
  return buttons;
}

}  // namespace dwen::msgbar
