// The rules of the modal frame (qml/shell/DialogFrame.qml) that every modal is drawn in: the
// dialogs, the emoji picker and the settings.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace dwen::modal {

// Whether a key press closes a modal: the Escape key, whatever modifiers are held. The frame
// never consumes it, so the key travels on after the close.
bool closes_modal(int key);

// The frame's rules as QML reads them: `DialogRules.closesModal(event.key)`.
class DialogRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit DialogRules(QObject *parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE static bool closesModal(int key) { return closes_modal(key); }
};

}  // namespace dwen::modal
