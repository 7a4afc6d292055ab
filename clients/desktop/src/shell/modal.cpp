/*
 * Compares the key code alone, so modifiers play no part.
 */
#include "shell/modal.hpp"

#include <Qt>

namespace dwen::modal {

bool closes_modal(int key) {
  return key == Qt::Key_Escape;
}

}  // namespace dwen::modal
