import QtQuick
import QtQuick.Controls.Basic
import Dwen

// The composer's frame: the growing text area (1 to 12 lines), the tray, the thread composer's
// tick row and the toolbar. Enter and Ctrl+Enter send, Shift+Enter starts a new line, and a key
// that ends an input method's composition never sends.
Rectangle {
    id: box
    property Composer composer
    property string inputName: "composer-input"
    readonly property alias area: area
    readonly property int maxLines: 12
    readonly property real lineHeight: fontMetrics.height
    readonly property bool focused: area.activeFocus

    implicitHeight: frame.implicitHeight
    radius: 14
    color: Theme.surface
    border.width: 1
    border.color: focused ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.accent.a * 0.6)
                          : Theme.border_strong

    // The focus ring: the accent tint 3 px around the frame.
    Rectangle {
        visible: box.focused
        anchors.fill: parent
        anchors.margins: -3
        z: -1
        radius: box.radius + 3
        color: "transparent"
        border.width: 3
        border.color: Theme.accent_tint
    }

    FontMetrics { id: fontMetrics; font: area.font }

    // A press anywhere in the frame that no button takes (the margins round the text line, the
    // tray's gaps, the toolbar's free space) puts the keyboard in the text area.
    MouseArea {
        objectName: "composer-frame"
        anchors.fill: parent
        onPressed: area.forceActiveFocus(Qt.MouseFocusReason)
    }

    Column {
        id: frame
        objectName: "composer-rows"
        width: parent.width

        Item {
            width: frame.width
            height: scroller.height + 18
            ScrollView {
                id: scroller
                x: 14; y: 12
                width: parent.width - 28
                height: Math.min(Math.max(area.lineCount, 1), box.maxLines) * box.lineHeight
                        + area.topPadding + area.bottomPadding
                // A scroll bar takes presses over its strip even while it is transparent, and a
                // one-line area is about as tall as two bars: the text wraps, so there is never a
                // horizontal bar, and the vertical one exists only once the text passes the cap.
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: area.lineCount > box.maxLines ? ScrollBar.AsNeeded
                                                                         : ScrollBar.AlwaysOff
                TextArea {
                    id: area
                    objectName: box.inputName
                    padding: 0
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    color: Theme.text_primary
                    placeholderText: box.composer ? box.composer.placeholder : ""
                    Accessible.name: placeholderText.length > 0 ? placeholderText : Ui.t("Message")
                    placeholderTextColor: Theme.text_faint
                    background: null
                    onTextChanged: if (box.composer) box.composer.text = text
                    Keys.onPressed: (event) => {
                        // Tab and Shift+Tab leave the text for the next or the previous control.
                        const step = KeyFocus.stepOf(event.key, event.modifiers)
                        if (step !== 0) {
                            event.accepted = true
                            const next = area.nextItemInFocusChain(step > 0)
                            if (next)
                                next.forceActiveFocus(step > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                            return
                        }
                        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                            return
                        if (area.inputMethodComposing)
                            return          // the input method's commit, not a send
                        if (event.modifiers & Qt.ShiftModifier) {
                            area.remove(area.selectionStart, area.selectionEnd)
                            area.insert(area.cursorPosition, "\n")
                        } else if (box.composer) {
                            box.composer.takeDraft()
                        }
                        event.accepted = true
                    }
                }
            }
        }

        Flow {
            id: tray
            visible: !!box.composer && box.composer.trayCount > 0
            width: frame.width
            leftPadding: 12
            rightPadding: 12
            bottomPadding: 6
            spacing: 6
            Repeater {
                model: box.composer ? box.composer.tray : null
                delegate: TrayItemView {
                    onRemove: (id) => box.composer.removeTrayItem(id)
                }
            }
        }

        Text {
            objectName: "chooser-note"
            visible: text.length > 0
            width: frame.width
            leftPadding: 14
            rightPadding: 14
            bottomPadding: 6
            text: box.composer ? box.composer.chooserNote : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.danger
        }

        MadeWhenShown {
            width: frame.width
            shows: !!box.composer && box.composer.hasBroadcast
            sourceComponent: Item {
                id: broadcast
                objectName: "broadcast"
                // Read here, so that the bindings below read their own item.
                readonly property Composer composer: box.composer
                height: tickRow.implicitHeight
                activeFocusOnTab: true
                Accessible.role: Accessible.CheckBox
                Accessible.name: Ui.t("Also send to the conversation")
                Accessible.focusable: true
                Accessible.onPressAction: broadcast.composer.toggleBroadcast()
                Keys.onPressed: (event) => {
                    if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                        event.accepted = true
                        broadcast.composer.toggleBroadcast()
                    }
                }
                Accessible.checkable: true
                Accessible.checked: !!broadcast.composer && broadcast.composer.broadcast
                Row {
                    id: tickRow
                    leftPadding: 14
                    bottomPadding: 4
                    spacing: 8
                    Rectangle {
                        id: tickBox
                        width: 16; height: 16
                        radius: 4
                        border.width: 1
                        border.color: broadcast.composer && broadcast.composer.broadcast ? Theme.accent : Theme.border_strong
                        color: broadcast.composer && broadcast.composer.broadcast ? Theme.accent_fill : "transparent"
                        Icon {
                            anchors.centerIn: parent
                            visible: !!broadcast.composer && broadcast.composer.broadcast
                            name: "tick"; size: 12; color: Theme.on_accent
                        }
                        FocusRing { control: broadcast; radius: tickBox.radius }
                    }
                    Text {
                        text: Ui.t("Also send to the conversation")
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        color: Theme.text_muted
                    }
                }
                MouseArea {
                    x: 0; y: 0
                    width: tickRow.implicitWidth; height: tickRow.implicitHeight
                    cursorShape: Qt.PointingHandCursor
                    onClicked: broadcast.composer.toggleBroadcast()
                }
            }
        }

        Item {
            width: frame.width
            height: 42
            Row {
                x: 6; y: 4
                spacing: 2
                Row {
                    spacing: 1
                    rightPadding: 6
                    Repeater {
                        model: ["bold", "italic", "strike", "code", "codeblock", "list"]
                        delegate: Item {
                            id: format
                            required property string modelData
                            objectName: modelData
                            width: 28; height: 28
                            Icon { anchors.centerIn: parent; name: format.modelData; size: 16; color: Theme.text_muted }
                            NotYetTooltip {}
                        }
                    }
                }
                Rectangle { width: 1; height: 28; color: Theme.border }
                Item { width: 4; height: 1 }
                Repeater {
                    model: ["attach", "emoji"]
                    delegate: Item {
                        id: insert
                        required property string modelData
                        objectName: modelData
                        width: 28; height: 28
                        readonly property int radius: 8
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: insert.modelData === "attach" ? Ui.t("Attach files") : Ui.t("Emoji")
                        Accessible.focusable: true
                        Accessible.onPressAction: insert.modelData === "attach" ? box.composer.attachFiles() : box.composer.requestEmoji()
                        Keys.onPressed: (event) => {
                            if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                                event.accepted = true
                                insert.modelData === "attach" ? box.composer.attachFiles() : box.composer.requestEmoji()
                            }
                        }
                        Rectangle { anchors.fill: parent; radius: 8; color: insertArea.containsMouse ? Theme.hover_bg : "transparent" }
                        Icon { anchors.centerIn: parent; name: insert.modelData; size: 16; color: Theme.text_muted }
                        MouseArea {
                            id: insertArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: insert.modelData === "attach" ? box.composer.attachFiles()
                                                              : box.composer.requestEmoji()
                        }
                        FocusRing { control: insert }
                    }
                }
            }
            Rectangle {
                id: sendButton
                objectName: "send"
                anchors.right: parent.right
                anchors.rightMargin: 6
                y: 4
                width: 34; height: 32
                radius: 9
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: Ui.t("Send")
                Accessible.focusable: true
                Accessible.onPressAction: box.composer.takeDraft()
                Keys.onPressed: (event) => {
                    if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                        event.accepted = true
                        box.composer.takeDraft()
                    }
                }
                color: Theme.accent_fill
                Icon { anchors.centerIn: parent; name: "send"; size: 17; color: Theme.on_accent }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: box.composer.takeDraft()
                }
                FocusRing { control: sendButton; gap: 3 }
            }
        }
    }

    Connections {
        target: box.composer
        function onTextReplaced() { if (area.text !== box.composer.text) area.text = box.composer.text }
        function onInsertRequested(text: string) {
            area.forceActiveFocus()
            area.remove(area.selectionStart, area.selectionEnd)
            area.insert(area.cursorPosition, text)
        }
        function onFocusRequested() { area.forceActiveFocus() }
        function onFileDialogRequested() {
            if (fileDialog.status === Loader.Null)
                fileDialog.setSource(box.fileDialogSource, { composer: box.composer })
            // A dialog that did not load (a module it needs is missing) is never opened: the
            // composer says that no file can be chosen here.
            if (fileDialog.status === Loader.Ready && fileDialog.item && fileDialog.item.drawable())
                fileDialog.item.open()
            else
                box.composer.fileDialogFailed()
        }
    }

    // Made, by address so that the dialogs' module loads only then, on first use: most desktops
    // answer through their portal.
    property url fileDialogSource: "qrc:/Dwen/messages/AttachFileDialog.qml"
    Loader {
        id: fileDialog
        objectName: "attach-file-dialog-slot"
    }
}
