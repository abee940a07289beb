// The style locker sheet, "Make it yours": name, voice, wearing (not for robots) and aura of one
// character, each edit taking effect at once through `model` (a LockerView). The sheet is never rebuilt
// for its own edits; its lists follow the model, and the name field keeps what the user types.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavrin.Glass
import Tavrin.Panels

Item {
    id: sheet
    property QtObject model
    property bool shown: false

    implicitWidth: 400
    implicitHeight: column.implicitHeight + 44
    opacity: shown ? 1 : 0
    transform: Scale {
        origin.x: sheet.width
        origin.y: sheet.height
        xScale: sheet.shown ? 1 : 0.95
        yScale: xScale
        Behavior on xScale {
            NumberAnimation { duration: 420; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
        }
    }
    Behavior on opacity {
        NumberAnimation { duration: 420; easing.type: Easing.OutCubic }
    }
    Component.onCompleted: shown = true

    // A chosen-or-not box with two lines: a voice row or a wearable.
    component CellBox: T.AbstractButton {
        id: box
        property string first
        property string second
        property int firstLines: 1
        property bool selected: false

        implicitWidth: 104
        implicitHeight: lines.implicitHeight + topPadding + bottomPadding
        leftPadding: 10
        rightPadding: 10
        topPadding: 8
        bottomPadding: 8
        // The lines sit at the top of a box that a taller neighbour stretches.
        contentItem: Column {
            id: lines
            spacing: 1
            Text {
                width: parent.width
                text: box.first
                textFormat: Text.PlainText
                color: GlassPalette.ink
                font.pixelSize: TextStyle.callout
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                maximumLineCount: box.firstLines
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: box.second
                textFormat: Text.PlainText
                color: GlassPalette.withAlpha(GlassPalette.ink, 0.55)
                font.pixelSize: TextStyle.caption
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: TextStyle.caption - 2 // shrinks a little before it cuts
                elide: Text.ElideRight
            }
        }
        background: Rectangle {
            radius: 12
            color: box.selected ? GlassPalette.withAlpha(GlassPalette.amber, 0.22) : Qt.rgba(1, 1, 1, 0.55)
            border.width: box.selected ? 2 : 1
            border.color: box.selected ? GlassPalette.amber : GlassPalette.withAlpha(GlassPalette.ink, 0.08)
        }
    }

    // The cells of a section: as many columns of at least 104 as fit in the card, 8 apart; cells share
    // the width.
    readonly property real gridWidth: width - 44
    readonly property int gridColumns: Math.max(1, Math.floor((gridWidth + 8) / 112))
    readonly property real cellWidth: (gridWidth - (gridColumns - 1) * 8) / gridColumns
    component CellGrid: Grid {
        // Every cell of a grid is as tall as its tallest one.
        readonly property real tallest: {
            let most = 0
            for (let i = 0; i < children.length; ++i)
                most = Math.max(most, children[i].implicitHeight)
            return most
        }
        columns: sheet.gridColumns
        spacing: 8
        Layout.fillWidth: true
    }

    component Heading: Text {
        textFormat: Text.PlainText
        font.pixelSize: TextStyle.caption
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        font.capitalization: Font.AllUppercase
        color: GlassPalette.withAlpha(GlassPalette.ink, 0.5)
    }

    component Hint: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: TextStyle.caption
        color: GlassPalette.withAlpha(GlassPalette.ink, 0.5)
    }

    GlassCard {
        anchors.fill: parent
        cornerRadius: 26
    }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: sheet.width - 44
        spacing: 18

        // Header.
        RowLayout {
            Layout.fillWidth: true
            spacing: 24
            Portrait {
                Layout.leftMargin: 4
                kind: sheet.model ? sheet.model.kind : ""
                size: 64
                circled: true
                still: false
            }
            ColumnLayout {
                spacing: 2
                Text {
                    text: "Make it yours"
                    textFormat: Text.PlainText
                    color: GlassPalette.ink
                    font.family: "serif"
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                }
                Text {
                    text: sheet.model ? sheet.model.stockTitle : ""
                    textFormat: Text.PlainText
                    color: GlassPalette.withAlpha(GlassPalette.ink, 0.6)
                    font.pixelSize: TextStyle.subheadline
                }
            }
            Item { Layout.fillWidth: true }
            T.AbstractButton {
                objectName: "closeButton"
                Layout.alignment: Qt.AlignTop
                implicitWidth: 22
                implicitHeight: 22
                Accessible.name: "Close"
                contentItem: Symbol {
                    name: "xmark.circle.fill"
                    color: GlassPalette.withAlpha(GlassPalette.ink, 0.35)
                }
                onClicked: sheet.model.close()
            }
        }

        // Name.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Heading { text: "Name" }
            TextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                text: sheet.model ? sheet.model.startName : ""
                placeholderText: sheet.model ? sheet.model.stockTitle : ""
                placeholderTextColor: GlassPalette.withAlpha(GlassPalette.ink, 0.35)
                color: GlassPalette.ink
                selectionColor: GlassPalette.withAlpha(GlassPalette.amber, 0.5)
                selectedTextColor: GlassPalette.ink
                font.pixelSize: TextStyle.title3
                leftPadding: 14
                rightPadding: 14
                topPadding: 10
                bottomPadding: 10
                Accessible.name: "Name"
                background: Rectangle {
                    radius: 14
                    color: Qt.rgba(1, 1, 1, 0.7)
                    border.width: 1
                    border.color: GlassPalette.withAlpha(GlassPalette.ink, 0.12)
                }
                // Only the user's own edits save: loading the saved name is not an edit.
                onTextEdited: sheet.model.saveName(text)
                onAccepted: sheet.model.saveName(text)
            }
        }

        // Voice.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Heading { text: "Voice" }
            CellGrid {
                id: voiceGrid
                Repeater {
                    model: sheet.model ? sheet.model.voices : []
                    CellBox {
                        required property var modelData
                        objectName: "voice-" + modelData.id
                        width: sheet.cellWidth
                        height: voiceGrid.tallest
                        first: modelData.title
                        second: modelData.note
                        selected: modelData.chosen
                        Accessible.name: modelData.title + ", " + modelData.note + (modelData.chosen ? ", chosen" : "")
                        onClicked: sheet.model.chooseVoice(modelData.id)
                    }
                }
            }
            Hint { text: "The new voice starts with your next call." }
        }

        // Wearing.
        ColumnLayout {
            Layout.fillWidth: true
            visible: sheet.model ? sheet.model.showsWearing : false
            spacing: 8
            Heading { text: "Wearing" }
            Repeater {
                model: sheet.model ? sheet.model.groups : []
                ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 5
                    Text {
                        text: modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: TextStyle.caption
                        font.weight: Font.DemiBold
                        color: GlassPalette.withAlpha(GlassPalette.ink, 0.7)
                    }
                    CellGrid {
                        id: pieceGrid
                        Repeater {
                            model: modelData.pieces
                            CellBox {
                                required property var modelData
                                objectName: "wear-" + modelData.id
                                width: sheet.cellWidth
                                height: pieceGrid.tallest
                                first: modelData.title
                                firstLines: 2
                                second: modelData.line
                                selected: modelData.worn
                                Accessible.name: modelData.title + ", " + modelData.line + (modelData.worn ? ", on" : "")
                                onClicked: sheet.model.toggleWear(modelData.id)
                            }
                        }
                    }
                }
            }
            Hint { text: "One piece per kind. Tap a piece being worn to take it off." }
        }

        // Aura.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Heading { text: "Aura" }
            RowLayout {
                spacing: 12
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                Layout.leftMargin: 6
                Repeater {
                    model: sheet.model ? sheet.model.auras : []
                    T.AbstractButton {
                        id: swatch
                        required property var modelData
                        objectName: "aura-" + modelData.id
                        implicitWidth: 34
                        implicitHeight: 34
                        hoverEnabled: true
                        Accessible.name: modelData.title + " aura" + (modelData.chosen ? ", chosen" : "")
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: modelData.title
                        contentItem: Item {
                            Rectangle {
                                anchors.fill: parent
                                radius: width / 2
                                color: swatch.modelData.color
                            }
                            MarkerRing {
                                visible: swatch.modelData.chosen
                                anchors.fill: parent
                                noiseKey: 2
                                strokeColor: GlassPalette.withAlpha(GlassPalette.ink, 0.75)
                                lineWidth: 2
                                roundCaps: true
                            }
                        }
                        onClicked: sheet.model.chooseAura(modelData.id)
                    }
                }
            }
        }
    }
}
