// The UI kit's style in code, for the programs and tests that make their own engines. The
// desktop program itself takes the same style from the embedded qtquickcontrols2.conf and never
// links this (nor the kit's library) on its way to the first frame.
#include "shell/window.hpp"

#include <QQuickStyle>

namespace dwen::shell {

void init_ui_kit() {
  QQuickStyle::setStyle(QStringLiteral("Basic"));
}

}  // namespace dwen::shell
