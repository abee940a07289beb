// The onboarding card: six step marks above one page per set-up step (portrait, heading, message, the
// step's control, a note, the buttons). A new step pushes its page in from the right (a cross-fade when
// motion is reduced). Return presses the main button on every page. Everything it shows and does goes
// through `card` (FirstRunCard); names and folder names are plain text.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tavrin.Glass
import Tavrin.Panels

Item {
    id: root
    property var card
    readonly property color ink: GlassPalette.ink
    readonly property string shownStep: card ? card.step : ""
    property Item page

    function inkAt(opacity) {
        return GlassPalette.withAlpha(GlassPalette.ink, opacity)
    }

    implicitWidth: 420
    implicitHeight: 640
    focus: true
    Keys.onReturnPressed: card.primary()
    Keys.onEnterPressed: card.primary()

    function showPage(step) {
        const still = card.still
        const leaving = page
        page = pageComponent.createObject(pages, {step: step})
        if (page.control !== "name")
            root.forceActiveFocus() // Return reaches the main button; the name field takes it itself
        if (leaving) {
            leaving.leave(still)
            page.enter(still)
        }
    }
    onShownStepChanged: if (card) showPage(shownStep)

    // ---- Header: the step marks and, once set-up is done, "Done" ----------------------------------
    RowLayout {
        id: header
        x: 24
        y: 18
        width: root.width - 48
        Row {
            spacing: 8
            Repeater {
                model: root.card ? root.card.marks : []
                delegate: T.AbstractButton {
                    id: mark
                    objectName: "mark " + modelData.label
                    implicitWidth: 26
                    implicitHeight: 26
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.accessibleName
                    contentItem: Item {
                        Rectangle {
                            anchors.fill: parent
                            radius: 13
                            color: "transparent"
                            border.width: modelData.current ? 1.5 : 1
                            border.color: root.inkAt(modelData.current ? 0.9 : 0.15)
                        }
                        MarkerTick {
                            visible: modelData.done
                            anchors.fill: parent
                            anchors.margins: 6
                            still: true
                            lineWidth: 2
                        }
                        Text {
                            visible: !modelData.done
                            anchors.centerIn: parent
                            text: modelData.label
                            font.family: "DejaVu Sans Mono"
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: root.inkAt(modelData.current ? 0.9 : 0.4)
                        }
                    }
                    onClicked: root.card.selectStep(index)
                }
            }
        }
        Item { Layout.fillWidth: true }
        T.AbstractButton {
            objectName: "headerDone"
            visible: root.card ? root.card.showDone : false
            implicitWidth: doneText.implicitWidth
            implicitHeight: doneText.implicitHeight
            contentItem: Text {
                id: doneText
                text: "Done"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.inkAt(0.7)
            }
            onClicked: root.card.hideSetUp()
        }
    }

    // ---- The page of the shown step ---------------------------------------------------------------
    Item {
        id: pages
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
    }
    Component.onCompleted: if (card) showPage(shownStep)

    Component {
        id: pageComponent
        Item {
            id: page
            property string step
            readonly property int revision: root.card.revision
            readonly property string control: (revision, root.card.control(step))
            readonly property string note: (revision, root.card.note(step))
            readonly property string secondary: (revision, root.card.secondaryTitle(step))

            objectName: "page " + step
            width: pages.width
            height: pages.height

            readonly property var curve: [0.25, 0.46, 0.45, 0.94, 1, 1]
            function enter(still) {
                if (still) {
                    opacity = 0
                    fadeIn.start()
                } else {
                    x = width
                    slideIn.start()
                }
            }
            function leave(still) {
                if (still)
                    fadeOut.start()
                else
                    slideOut.start()
            }
            NumberAnimation { id: slideIn; target: page; property: "x"; to: 0; duration: 450; easing.type: Easing.BezierSpline; easing.bezierCurve: page.curve }
            NumberAnimation { id: slideOut; target: page; property: "x"; to: -page.width; duration: 450; easing.type: Easing.BezierSpline; easing.bezierCurve: page.curve; onFinished: page.destroy() }
            NumberAnimation { id: fadeIn; target: page; property: "opacity"; to: 1; duration: 150; easing.type: Easing.OutQuad }
            NumberAnimation { id: fadeOut; target: page; property: "opacity"; to: 0; duration: 150; easing.type: Easing.OutQuad; onFinished: page.destroy() }

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 28
                anchors.rightMargin: 28
                anchors.bottomMargin: 24
                spacing: 0

                Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
                Portrait {
                    Layout.alignment: Qt.AlignHCenter
                    kind: root.card.portrait
                    size: 92
                    circled: true
                    still: root.card.still
                    Accessible.ignored: true
                }
                Text {
                    objectName: "heading"
                    Layout.fillWidth: true
                    Layout.topMargin: 18
                    text: (page.revision, root.card.heading(page.step))
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.family: "DejaVu Serif"
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                    color: root.ink
                    Accessible.role: Accessible.Heading
                }
                Text {
                    objectName: "message"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    text: (page.revision, root.card.message(page.step))
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 16
                    color: root.inkAt(0.75)
                }

                // The step's control.
                Controls.TextField {
                    id: nameField
                    objectName: "nameField"
                    visible: page.control === "name"
                    Layout.fillWidth: true
                    Layout.topMargin: 22
                    text: root.card.name
                    color: root.ink
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 20
                    font.weight: Font.Medium
                    topPadding: 12
                    bottomPadding: 12
                    leftPadding: 16
                    rightPadding: 16
                    Accessible.name: "Your name"
                    background: Rectangle {
                        radius: 14
                        color: Qt.rgba(1, 1, 1, 0.7)
                        border.width: nameField.activeFocus ? 2 : 1
                        border.color: nameField.activeFocus ? GlassPalette.amber : root.inkAt(0.12)
                    }
                    onTextEdited: root.card.editName(text)
                    onAccepted: root.card.primary()
                    // The field lets Return go on to the card once it has taken it: stop it here, so one
                    // Return is one step.
                    Keys.priority: Keys.AfterItem
                    Keys.onReturnPressed: event => event.accepted = true
                    Keys.onEnterPressed: event => event.accepted = true
                    Component.onCompleted: if (visible) forceActiveFocus()

                    // The style hides its own placeholder in a centred field with focus, which this one
                    // always is: this one shows whenever the field is empty.
                    Text {
                        objectName: "namePlaceholder"
                        anchors.fill: parent
                        anchors.leftMargin: nameField.leftPadding
                        anchors.rightMargin: nameField.rightPadding
                        anchors.topMargin: nameField.topPadding
                        anchors.bottomMargin: nameField.bottomPadding
                        visible: nameField.length === 0 && nameField.preeditText === ""
                        text: "Your name"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font: nameField.font
                        color: root.inkAt(0.35)
                        Accessible.ignored: true
                    }
                }
                Column {
                    visible: page.control !== "name"
                    Layout.fillWidth: true
                    Layout.topMargin: 22
                    spacing: 8
                    Repeater {
                        model: (page.revision, root.card.rows(page.step))
                        delegate: Rectangle {
                            objectName: "status " + modelData.title
                            width: parent.width
                            implicitHeight: line.implicitHeight + 20
                            radius: 14
                            color: Qt.rgba(1, 1, 1, 0.55)
                            border.width: 1
                            border.color: root.inkAt(0.08)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.accessibleName
                            RowLayout {
                                id: line
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                spacing: 10
                                Item {
                                    implicitWidth: 24
                                    implicitHeight: 20
                                    Symbol {
                                        anchors.centerIn: parent
                                        name: modelData.symbol
                                        color: root.ink
                                        width: 18
                                        height: 18
                                    }
                                }
                                Text {
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    font.pixelSize: 16
                                    font.weight: Font.Medium
                                    color: root.ink
                                }
                                Text { // takes the room left and shrinks to 0.8 of its size before it cuts
                                    Layout.fillWidth: true
                                    text: modelData.status
                                    horizontalAlignment: Text.AlignRight
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    font.pixelSize: 15
                                    fontSizeMode: Text.HorizontalFit
                                    minimumPixelSize: 12
                                    color: root.inkAt(modelData.on ? 0.85 : 0.55)
                                }
                                Item {
                                    implicitWidth: 22
                                    implicitHeight: 22
                                    MarkerTick {
                                        visible: modelData.on
                                        anchors.fill: parent
                                        still: root.card.still
                                        lineWidth: 3
                                    }
                                }
                            }
                        }
                    }
                }
                Text {
                    objectName: "note"
                    visible: page.note !== ""
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    text: page.note
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 12
                    color: root.inkAt(0.6)
                }

                Item { Layout.fillHeight: true; Layout.minimumHeight: 16 }

                // The buttons.
                HoverLift {
                    objectName: "primary"
                    Layout.fillWidth: true
                    implicitHeight: 48
                    Accessible.name: primaryText.text
                    contentItem: Text {
                        id: primaryText
                        text: (page.revision, root.card.primaryTitle(page.step))
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: root.ink
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: GlassPalette.amber
                    }
                    onClicked: root.card.primary()
                }
                T.AbstractButton {
                    objectName: "secondary"
                    visible: page.secondary !== ""
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 12
                    implicitWidth: secondaryText.implicitWidth
                    implicitHeight: secondaryText.implicitHeight
                    contentItem: Text {
                        id: secondaryText
                        text: page.secondary
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: root.inkAt(0.65)
                    }
                    onClicked: root.card.secondary()
                }
            }
        }
    }
}
