import Dwen

// The shared tooltip of things the desktop app does not do yet.
Tooltip {
    text: Ui.t("Not in the desktop app yet")
}
