#pragma once

#include <QPointer>
#include <QString>

#include "messages/composer.hpp"
#include "messages/workspace_messages.hpp"
#include "workspace/workspace.hpp"

// A workspace's composers as the window plugs them in (its messages::WorkspaceMessages), for
// tests that run a workspace without its views. Header-only: only programs that link the desktop
// application include it.
namespace dwen::testing {

class Composers {
 public:
  explicit Composers(workspace::Workspace &workspace) : workspace_(&workspace) {
    messages_.setWorkspace(&workspace);
  }
  // The workspace may outlive the composers: it is left without them, as before.
  ~Composers() {
    if (workspace_) {
      workspace_->set_composer_host({});
    }
  }
  Composers(const Composers &) = delete;
  Composers &operator=(const Composers &) = delete;

  composer::Composer &pane() { return *messages_.paneComposer(); }
  composer::Composer &thread() { return *messages_.threadComposer(); }

  // Writes `text` into the composer and sends it as Enter does.
  static void send(composer::Composer &composer, const QString &text) {
    composer.setText(text);
    composer.takeDraft();
  }
  void send(const QString &text) { send(pane(), text); }

 private:
  QPointer<workspace::Workspace> workspace_;
  messages::WorkspaceMessages messages_;
};

}  // namespace dwen::testing
