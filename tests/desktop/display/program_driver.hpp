// The real program in this process, driven like a person does: items found by their element ids
// among the shown ones, clicks in their middle, typed keys sent to the window.
#pragma once

#include "shell/window.hpp"

#include "dwen/testing/qt_wait.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

namespace dwen::testing {

inline bool shown(QQuickItem *item) {
  for (QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible()) {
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
  Program() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = app::start_app(*engine_);
  }
  QQuickWindow *window() const { return window_; }

  QQuickItem *now(const QString &id) const { return find_shown(window_->contentItem(), id); }
  QQuickItem *wait_for(const QString &id) {
    wait_until([&] { return now(id) != nullptr; });
    return now(id);
  }
  // A shown item whose text holds `text` (a text element of a row, a title).
  QQuickItem *text_now(const QString &text) const {
    return find_shown_if(window_->contentItem(), [&](QQuickItem *item) {
      const QVariant value = item->property("text");
      return value.isValid() && value.toString().contains(text);
    });
  }
  bool click(const QString &id) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr) {
      return false;
    }
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, {}, middle.toPoint());
    return true;
  }
  bool type(const QString &id, const QString &text) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr) {
      return false;
    }
    item->forceActiveFocus();
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QGuiApplication::sendEvent(window_, &press);
      QGuiApplication::sendEvent(window_, &release);
    }
    return true;
  }

 private:
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow *window_ = nullptr;
};

}  // namespace dwen::testing
