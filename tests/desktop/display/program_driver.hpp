// The real program in this process, driven like a person does: items found by their element ids
// among the shown ones, clicks in their middle once they stand still, typed keys sent to the
// window.
#pragma once

#include "shell/window.hpp"

#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/quick_drive.hpp"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dwen::testing {

// Visible with all its visual parents, none of them fully transparent.
inline bool shown(QQuickItem *item) {
  for (QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() == 0) {
      return false;
    }
  }
  return true;
}

// The first shown item under `root`, depth first, that `match` accepts.
inline QQuickItem *find_shown_if(QQuickItem *root, const std::function<bool(QQuickItem *)> &match) {
  if (match(root) && shown(root)) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_shown_if(child, match)) {
      return found;
    }
  }
  return nullptr;
}

inline QQuickItem *find_shown(QQuickItem *root, const QString &name) {
  return find_shown_if(root, [&](QQuickItem *item) { return item->objectName() == name; });
}

class Program {
 public:
  // How long a step waits for the program (a server round trip, a view opening).
  static constexpr std::chrono::seconds patience{30};

  Program() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = app::start_app(*engine_);
  }
  QQuickWindow *window() const { return window_; }
  QQuickItem *root() const { return window_->contentItem(); }

  QQuickItem *now(const QString &id) const { return find_shown(root(), id); }
  QQuickItem *wait_for(const QString &id) {
    wait_until([&] { return now(id) != nullptr; }, patience);
    return now(id);
  }
  // The first shown item that `match` accepts, once there is one.
  QQuickItem *wait_for_if(const std::function<bool(QQuickItem *)> &match) {
    wait_until([&] { return find_shown_if(root(), match) != nullptr; }, patience);
    return find_shown_if(root(), match);
  }
  // A shown item with that id that has a size, so that it is drawn and can be aimed at.
  QQuickItem *drawn_now(const QString &id) const {
    return find_shown_if(root(), [&](QQuickItem *item) { return drawn(item, id); });
  }
  QQuickItem *wait_for_drawn(const QString &id) {
    return wait_for_if([&](QQuickItem *item) { return drawn(item, id); });
  }
  // Waits until no shown item has that id.
  bool wait_gone(const QString &id) {
    return wait_until([&] { return now(id) == nullptr; }, patience);
  }
  // A shown item whose text holds `text` (a text element of a row, a title).
  QQuickItem *text_now(const QString &text) const {
    return find_shown_if(root(), [&](QQuickItem *item) {
      const QVariant value = item->property("text");
      return value.isValid() && value.toString().contains(text);
    });
  }
  // Waits until the drawn item with that id has a text that holds `text`.
  bool wait_text(const QString &id, const QString &text) {
    return wait_until(
        [&] {
          QQuickItem *item = drawn_now(id);
          return item != nullptr && item->property("text").toString().contains(text);
        },
        patience);
  }
  // Waits until the drawn item with that id shows `text` in itself or in a shown element under it.
  bool wait_shows(const QString &id, const QString &text) {
    return wait_until(
        [&] {
          QQuickItem *item = drawn_now(id);
          return item != nullptr && find_shown_if(item, [&](QQuickItem *at) {
                                      return at->width() > 0 && at->height() > 0 &&
                                             at->property("text").toString().contains(text);
                                    }) != nullptr;
        },
        patience);
  }
  QPoint middle(QQuickItem *item) const {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  // Waits until the item has stood still over three drawn frames, so that a click lands on it
  // and not where an animation is taking it from.
  bool settle(QQuickItem *item) { return dwen::testing::settle(window_, item, patience); }
  // Moves the pointer over the middle of a shown item once it stands still.
  bool hover(QQuickItem *item) {
    if (item == nullptr || !settle(item)) {
      return false;
    }
    QTest::mouseMove(window_, middle(item));
    return true;
  }
  bool hover(const QString &id) { return hover(wait_for_drawn(id)); }
  // Hovers, then clicks the middle of a shown item with a size once it stands still.
  bool click(QQuickItem *item) {
    if (!hover(item)) {
      return false;
    }
    QTest::mouseClick(window_, Qt::LeftButton, {}, middle(item));
    return true;
  }
  // Clicks the drawn item with that id. A row's item can be made again while it settles (the
  // list takes a newer copy of the row), so the click aims at whichever item has the id then.
  bool click(const QString &id) {
    const QDeadlineTimer deadline(patience);
    while (!deadline.hasExpired()) {
      if (click(wait_for_drawn(id))) {
        return true;
      }
    }
    return false;
  }
  // One key per character; a character beyond the first plane goes as its surrogate pair.
  bool type(const QString &id, const QString &text) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr) {
      return false;
    }
    item->forceActiveFocus();
    send_text(window_, text);
    return true;
  }
  // Replaces what the input holds with the text. Keys go to the focused window, so with more
  // than one window open this one asks for the focus first.
  bool replace(const QString &id, const QString &text) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr || !activate()) {
      return false;
    }
    item->forceActiveFocus();
    QMetaObject::invokeMethod(item, "selectAll");
    return type(id, text);
  }
  // Opens the sign-in card's "Sign in" tab: the mode tabs take clicks only once they have
  // settled, so it clicks until the create-account fields give way to the e-mail field.
  bool open_sign_in_tab() {
    return wait_until(
        [&] {
          click(QStringLiteral("Sign in"));
          return drawn_now(QStringLiteral("name-field")) == nullptr &&
                 drawn_now(QStringLiteral("email-input")) != nullptr;
        },
        patience);
  }
  bool activate() {
    if (!window_->isActive()) {
      window_->requestActivate();
    }
    return wait_until([&] { return window_->isActive(); }, patience);
  }
  void key(Qt::Key key) { QTest::keyClick(window_, key); }

  // The ids of the visible items, for a failure's message.
  std::string visible_ids() const {
    QStringList ids;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (!item->isVisible()) {
        return;
      }
      if (!item->objectName().isEmpty()) {
        ids << item->objectName();
      }
      for (QQuickItem *child : item->childItems()) {
        walk(child);
      }
    };
    walk(root());
    return ids.join(QChar(u' ')).toStdString();
  }

 private:
  static bool drawn(QQuickItem *item, const QString &id) {
    return item->objectName() == id && item->width() > 0 && item->height() > 0;
  }

  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow *window_ = nullptr;
};

}  // namespace dwen::testing
