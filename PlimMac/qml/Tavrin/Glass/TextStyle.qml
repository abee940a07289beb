// The cards' text sizes (pixels), named after the desktop text styles the cards are drawn with.
pragma Singleton
import QtQuick

QtObject {
    readonly property real caption2: 10
    readonly property real caption: 11
    readonly property real subheadline: 12
    readonly property real callout: 12
    readonly property real body: 13
    readonly property real title3: 16
    readonly property real title2: 18
}
