// The character's menu card: a column of nine sections on a glass card, drawn from `model` (a
// HerMenuView). Every press sends exactly one action through the model; the set-up entries reopen set-up.
// The card grows in from its bottom-trailing corner and its sections rise in one after another (a plain
// fade when motion is reduced).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavrin.Glass
import Tavrin.Panels

Item {
    id: card
    property QtObject model
    property bool shown: false
    readonly property bool still: model ? model.reduceMotion : false

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 36
    opacity: shown ? 1 : 0
    transform: Scale {
        origin.x: card.width
        origin.y: card.height
        xScale: card.shown || card.still ? 1 : 0.94
        yScale: xScale
        Behavior on xScale {
            NumberAnimation { duration: 420; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
        }
    }
    Behavior on opacity {
        NumberAnimation { duration: card.still ? 150 : 420; easing.type: Easing.OutCubic }
    }
    Component.onCompleted: {
        shown = true
        if (model)
            model.appeared()
    }

    // A section: rises 12 and fades in after its delay (only fades with reduced motion).
    component Section: ColumnLayout {
        id: section
        property int delay: 0
        Layout.fillWidth: true
        opacity: card.shown ? 1 : 0
        transform: Translate {
            y: card.shown || card.still ? 0 : 12
            Behavior on y {
                SequentialAnimation {
                    PauseAnimation { duration: section.delay }
                    NumberAnimation { duration: 450; easing.type: Easing.OutBack; easing.overshoot: 0.5 }
                }
            }
        }
        Behavior on opacity {
            SequentialAnimation {
                PauseAnimation { duration: card.still ? 0 : section.delay }
                NumberAnimation { duration: card.still ? 150 : 450; easing.type: Easing.OutCubic }
            }
        }
    }

    component SectionTitle: Text {
        textFormat: Text.PlainText
        font.pixelSize: TextStyle.caption2
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        font.capitalization: Font.AllUppercase
        color: GlassPalette.withAlpha(GlassPalette.ink, 0.5)
    }

    // A size or view chip: amber when active.
    component Chip: T.AbstractButton {
        id: chip
        property string title
        property string symbol
        property bool active: false
        property real dim: 0.75
        leftPadding: 10
        rightPadding: 10
        topPadding: 5
        bottomPadding: 5
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        Accessible.name: title
        contentItem: Row {
            spacing: 4
            Symbol {
                visible: chip.symbol !== ""
                name: chip.symbol
                width: 12
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                color: label.color
            }
            Text {
                id: label
                text: chip.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                font.pixelSize: TextStyle.caption
                font.weight: Font.DemiBold
                color: chip.active ? GlassPalette.ink : GlassPalette.withAlpha(GlassPalette.ink, chip.dim)
            }
        }
        background: Rectangle {
            radius: height / 2
            color: chip.active ? GlassPalette.withAlpha(GlassPalette.amber, 0.28) : Qt.rgba(1, 1, 1, 0.45)
        }
    }

    // A footer entry: a plain text button.
    component TextButton: T.AbstractButton {
        id: textButton
        property string title
        implicitWidth: implicitContentWidth
        implicitHeight: implicitContentHeight
        Accessible.name: title
        contentItem: Text {
            text: textButton.title
            textFormat: Text.PlainText
            font.pixelSize: TextStyle.caption
            font.weight: Font.DemiBold
            color: GlassPalette.withAlpha(GlassPalette.ink, 0.75)
        }
    }

    GlassCard {
        anchors.fill: parent
        cornerRadius: 26
    }

    ColumnLayout {
        id: column
        x: 18
        y: 18
        width: card.width - 36
        spacing: 14

        // 1. Header: portrait, name and status.
        Section {
            delay: 0
            RowLayout {
                objectName: "header"
                Layout.fillWidth: true
                spacing: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: (card.model ? card.model.name + ", " + card.model.status
                                               + (card.model.cause !== "" ? ". " + card.model.cause : "") : "")
                Portrait {
                    kind: card.model ? card.model.current : ""
                    size: 44
                    circled: false
                    still: false
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "name"
                        Layout.fillWidth: true
                        text: card.model ? card.model.name : ""
                        textFormat: Text.PlainText
                        color: GlassPalette.ink
                        font.family: "serif"
                        font.pixelSize: 19
                        font.weight: Font.DemiBold
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    RowLayout {
                        spacing: 6
                        LiveDot {
                            on: card.model ? card.model.live : false
                            still: card.still
                        }
                        Text {
                            text: card.model ? card.model.status : ""
                            textFormat: Text.PlainText
                            font.pixelSize: TextStyle.caption
                            font.weight: Font.Medium
                            color: GlassPalette.withAlpha(GlassPalette.ink, 0.65)
                        }
                    }
                }
            }
            // Why a call failed, under the status line, across the card.
            Text {
                objectName: "cause"
                Layout.fillWidth: true
                visible: text !== ""
                text: card.model ? card.model.cause : ""
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 5
                elide: Text.ElideRight
                font.pixelSize: TextStyle.caption
                color: GlassPalette.withAlpha(GlassPalette.ink, 0.65)
            }
        }

        // 2. Call row.
        Section {
            delay: 60
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Pill {
                    objectName: "callPill"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    readonly property bool live: card.model ? card.model.live : false
                    readonly property bool connecting: card.model ? card.model.connecting : false
                    title: live ? "Hang Up" : (connecting ? "Connecting\u2026" : "Talk")
                    symbol: live ? "phone.down.fill" : "waveform"
                    filled: !live
                    enabled: live || !connecting
                    opacity: enabled ? 1 : 0.5
                    onClicked: live ? card.model.hangUp() : card.model.talk()
                }
                Pill {
                    objectName: "chatPill"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    title: "Chat"
                    symbol: "book.pages"
                    onClicked: card.model.chat()
                }
            }
        }

        // 3. Cast strip.
        Section {
            delay: 105
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                SectionTitle { text: "Who's in your corner" }
                Item { Layout.fillWidth: true }
                HoverLift {
                    objectName: "customize"
                    Accessible.name: "Make it yours: name, voice and aura"
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 5
                    bottomPadding: 5
                    contentItem: Row {
                        spacing: 4
                        Symbol {
                            name: "sparkles"
                            width: 12
                            height: 12
                            color: GlassPalette.ink
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: "Make it yours"
                            textFormat: Text.PlainText
                            font.pixelSize: TextStyle.caption
                            font.weight: Font.DemiBold
                            color: GlassPalette.ink
                        }
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: GlassPalette.withAlpha(GlassPalette.amber, 0.22)
                    }
                    onClicked: card.model.customize()
                }
            }
            Flickable {
                id: strip
                Layout.fillWidth: true
                implicitHeight: tiles.implicitHeight + 8
                contentWidth: tiles.implicitWidth + 12
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                // The last 14 % of the strip fades out.
                layer.enabled: true
                layer.effect: ShaderEffect {
                    property real fadeFrom: 0.86
                    fragmentShader: "qrc:/Tavrin/Panels/edgefade.frag.qsb"
                }
                Row {
                    id: tiles
                    x: 6 // room for the ring around the first portrait
                    y: 4
                    spacing: 10
                    Repeater {
                        model: card.model ? card.model.cast : []
                        HoverLift {
                            required property var modelData
                            objectName: "cast-" + modelData.id
                            Accessible.name: modelData.title + (modelData.current ? ", with you now" : "")
                            onClicked: card.model.pick(modelData.id)
                            contentItem: Column {
                                width: 66
                                spacing: 4
                                Portrait {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    kind: modelData.id
                                    size: 52
                                    circled: modelData.current
                                    still: card.still
                                }
                                Text {
                                    width: 66
                                    height: 28
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignTop
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    font.pixelSize: TextStyle.caption2
                                    font.weight: modelData.current ? Font.DemiBold : Font.Normal
                                    color: GlassPalette.withAlpha(GlassPalette.ink, modelData.current ? 0.9 : 0.6)
                                }
                            }
                        }
                    }
                }
            }
        }

        // 4. In hand.
        Section {
            delay: 105
            spacing: 8
            SectionTitle { text: "In hand" }
            Row {
                spacing: 8
                Repeater {
                    model: card.model ? card.model.inHand : []
                    HoverLift {
                        required property var modelData
                        objectName: "hold-" + modelData.id
                        Accessible.name: modelData.title + (modelData.held ? ", in hand" : "")
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: modelData.title
                        onClicked: card.model.hold(modelData.id)
                        contentItem: Item {
                            implicitWidth: 40
                            implicitHeight: 40
                            Rectangle {
                                anchors.fill: parent
                                radius: 20
                                color: modelData.held ? GlassPalette.withAlpha(GlassPalette.amber, 0.3)
                                                      : Qt.rgba(1, 1, 1, 0.5)
                                border.width: modelData.held ? 2 : 1
                                border.color: modelData.held ? GlassPalette.amber
                                                             : GlassPalette.withAlpha(GlassPalette.ink, 0.08)
                            }
                            Symbol {
                                anchors.centerIn: parent
                                name: modelData.symbol
                                width: 17
                                height: 17
                                color: GlassPalette.ink
                            }
                        }
                    }
                }
            }
        }

        // 5. Tools.
        Section {
            delay: 140
            spacing: 8
            SectionTitle { text: "Ask" }
            GridLayout {
                objectName: "toolGrid"
                Layout.fillWidth: true
                readonly property int count: card.model ? card.model.tools.length : 0
                columns: count % 3 === 1 ? 2 : 3
                columnSpacing: 8
                rowSpacing: 8
                Repeater {
                    model: card.model ? card.model.tools : []
                    HoverLift {
                        required property var modelData
                        objectName: "tool-" + modelData.id
                        Layout.fillWidth: true
                        Layout.preferredWidth: 10
                        Accessible.name: modelData.title
                        onClicked: card.model.tool(modelData.id)
                        leftPadding: 4
                        rightPadding: 4
                        contentItem: Item {
                            implicitHeight: Math.max(62, cell.implicitHeight + 12)
                            Column {
                                id: cell
                                anchors.centerIn: parent
                                width: parent.width
                                spacing: 6
                                Symbol {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    name: modelData.symbol
                                    width: 19
                                    height: 19
                                    color: GlassPalette.ink
                                }
                                Text {
                                    width: parent.width
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    horizontalAlignment: Text.AlignHCenter
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    font.pixelSize: TextStyle.caption2
                                    font.weight: Font.Medium
                                    color: GlassPalette.withAlpha(GlassPalette.ink, 0.75)
                                }
                            }
                        }
                        background: Rectangle {
                            radius: 14
                            color: Qt.rgba(1, 1, 1, 0.5)
                            border.width: 1
                            border.color: GlassPalette.withAlpha(GlassPalette.ink, 0.07)
                        }
                    }
                }
            }
        }

        // 6. Preferences.
        Section {
            delay: 165
            spacing: 4
            SectionTitle { text: "Preferences" }
            Repeater {
                model: card.model ? card.model.switches : []
                T.AbstractButton {
                    id: row
                    required property var modelData
                    objectName: "switch-" + modelData.id
                    Layout.fillWidth: true
                    topPadding: 5
                    bottomPadding: 5
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title
                    Accessible.description: modelData.on ? "On" : "Off"
                    onClicked: card.model.toggle(modelData.id)
                    contentItem: RowLayout {
                        spacing: 10
                        Item {
                            implicitWidth: 20
                            implicitHeight: 16
                            Symbol {
                                anchors.centerIn: parent
                                name: row.modelData.symbol
                                width: 16
                                height: 16
                                color: GlassPalette.withAlpha(GlassPalette.ink, 0.7)
                            }
                        }
                        Text {
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: TextStyle.callout
                            color: GlassPalette.ink
                        }
                        Item { Layout.fillWidth: true }
                        Knob {
                            on: row.modelData.on
                            still: card.still
                        }
                    }
                }
            }
        }

        // 7. Size.
        Section {
            delay: 185
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                SectionTitle { text: "Size" }
                Item { Layout.fillWidth: true }
                Repeater {
                    model: card.model ? card.model.sizes : []
                    Chip {
                        required property var modelData
                        required property int index
                        objectName: "size-" + modelData.label
                        title: modelData.label
                        active: modelData.active
                        dim: 0.55
                        Accessible.name: modelData.label + " size" + (modelData.active ? ", chosen" : "")
                        onClicked: card.model.size(index)
                    }
                }
            }
        }

        // 8. View.
        Section {
            delay: 185
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                SectionTitle { text: "View" }
                Item { Layout.fillWidth: true }
                Item {
                    implicitWidth: faceChip.implicitWidth
                    implicitHeight: faceChip.implicitHeight
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Face close-up" + (faceChip.active ? ", on" : ", off")
                    Chip {
                        id: faceChip
                        objectName: "view-face"
                        title: "Face close-up"
                        symbol: "person.crop.circle"
                        active: card.model ? card.model.closeUp : false
                        onClicked: card.model.view("face")
                    }
                }
            }
            RowLayout {
                spacing: 6
                Chip {
                    objectName: "view-fit"
                    title: "Fit Character and Tools"
                    symbol: "person.crop.rectangle"
                    onClicked: card.model.view("fit")
                }
                Chip {
                    objectName: "view-reset"
                    title: "Reset View"
                    symbol: "arrow.counterclockwise"
                    onClicked: card.model.view("reset")
                }
            }
        }

        // 9. Set-up notice, notes and footer.
        Section {
            delay: 200
            spacing: 8
            HoverLift {
                objectName: "setupNotice"
                visible: card.model ? card.model.setupNotice !== "" : false
                Layout.fillWidth: true
                Accessible.name: (card.model ? card.model.setupNotice : "") + ". Turn on"
                onClicked: card.model.reopenSetup()
                contentItem: RowLayout {
                    spacing: 8
                    Rectangle {
                        implicitWidth: 7
                        implicitHeight: 7
                        radius: 3.5
                        color: GlassPalette.amber
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: card.model ? card.model.setupNotice : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font.pixelSize: TextStyle.caption
                        font.weight: Font.Medium
                        color: GlassPalette.withAlpha(GlassPalette.ink, 0.75)
                    }
                    Item { implicitWidth: 6 }
                    Rectangle {
                        implicitWidth: turnOn.implicitWidth + 20
                        implicitHeight: turnOn.implicitHeight + 8
                        radius: height / 2
                        color: GlassPalette.withAlpha(GlassPalette.amber, 0.22)
                        Text {
                            id: turnOn
                            anchors.centerIn: parent
                            text: "Turn On\u2026"
                            textFormat: Text.PlainText
                            font.pixelSize: TextStyle.caption
                            font.weight: Font.DemiBold
                            color: GlassPalette.ink
                        }
                    }
                }
                background: Item {} // the whole row is the hit area
            }
            Repeater {
                model: card.model ? card.model.notes : []
                Text {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font.pixelSize: TextStyle.caption
                    color: GlassPalette.withAlpha(GlassPalette.ink, 0.5)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                TextButton {
                    objectName: "setUp"
                    title: "Set Up\u2026"
                    onClicked: card.model.reopenSetup()
                }
                TextButton {
                    objectName: "pairPhone"
                    visible: card.model ? card.model.canPairPhone : false
                    title: "Pair a Phone\u2026"
                    onClicked: card.model.pairPhone()
                }
                TextButton {
                    objectName: "moveToCorner"
                    visible: card.model ? card.model.canMoveAndQuit : false
                    title: "Move to Corner"
                    onClicked: card.model.moveToCorner()
                }
                Item { Layout.fillWidth: true }
                TextButton {
                    objectName: "quit"
                    visible: card.model ? card.model.canMoveAndQuit : false
                    title: "Quit"
                    onClicked: card.model.quit()
                }
            }
        }
    }
}
