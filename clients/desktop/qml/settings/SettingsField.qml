import QtQuick
import Dwen

// A labelled input of the account pages; the element id is the input's: what is typed goes back through `edited`; Enter runs
// `accepted` as the page's button does.
Field {
    id: field
    // The input's element id (the field itself is "{inputId}-field").
    property string inputId
    objectName: inputId + "-field"
    input.objectName: inputId
    signal edited(string text)
    signal accepted()
    width: parent ? parent.width : 0
    Connections {
        target: field.input
        function onAccepted() { field.accepted() }
        function onTextEdited() { field.edited(field.input.text) }
    }
}
